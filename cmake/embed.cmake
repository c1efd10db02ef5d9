# Turns files into a C++ source holding their bytes:
#   cmake -DOUT=file.cpp -DNAME=symbol -DFILES="a;b" -P embed.cmake
# gives `extern const sorvek::EmbeddedFile symbol[]`, ended by an empty entry.
set(body "#include \"app/embedded.h\"\n\n")
set(index 0)
set(table "")
foreach(f IN LISTS FILES)
  file(READ "${f}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(LENGTH "${hex}" hexlen)
  math(EXPR len "${hexlen} / 2")
  get_filename_component(leaf "${f}" NAME)
  string(APPEND body "static const unsigned char data${index}[] = {${bytes}};\n")
  string(APPEND table "  {\"${leaf}\", data${index}, ${len}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "\nnamespace sorvek {\nextern const EmbeddedFile ${NAME}[] = {\n${table}  {nullptr, nullptr, 0},\n};\n}  // namespace sorvek\n")
file(WRITE "${OUT}" "${body}")
