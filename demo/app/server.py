"""Demo server of the Sorvek Music install folder: standard library only.

Honours what the shell expects of a server: listens on 127.0.0.1 at
SORVEK_PORT, prints a line with READY once it serves, answers /api/ping with
200, serves the page at "/", and keeps its own server.log in SORVEK_DATA_DIR.

With SORVEK_TOKEN set (the secret of this start of the shell), it answers only
requests that carry it: any web page in the user's browser can send requests
to a loopback port, so before any routing it refuses with 403 a Host other
than its own address, a request without the secret (the cookie
sorvek_token_<port> the window holds, or the header X-Sorvek-Token of the
health check), and a foreign Origin on anything but GET and HEAD. Without
SORVEK_TOKEN (an older shell) it serves everyone, as before.
"""
import datetime
import hmac
import http.server
import json
import os
import sys

PAGE = """<!doctype html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<title>Sorvek Music</title>
<style>
  body { margin: 0; background: #0B0A0C; color: #e8e4ec;
         font: 15px 'Microsoft YaHei UI', 'WenQuanYi Micro Hei', sans-serif; }
  main { max-width: 720px; margin: 64px auto; padding: 0 24px; }
  h1 { font-weight: 500; font-size: 28px; }
  button { background: #2a2630; color: #e8e4ec; border: 1px solid #4a4452;
           border-radius: 6px; padding: 8px 18px; font: inherit; cursor: pointer; }
  button:hover { background: #3a3442; }
  #folder { margin-top: 16px; color: #8a8590; word-break: break-all; }
  #notice { display: none; margin-top: 24px; padding: 10px 14px;
            background: #1d2a1f; border: 1px solid #35573a; border-radius: 6px; }
</style>
</head>
<body>
<main>
  <h1>Sorvek Music</h1>
  <p>本地服务已经准备好了。版本 __VERSION__，端口 __PORT__。</p>
  <button id="pick">选择下载文件夹</button>
  <div id="folder">还没有选择文件夹。</div>
  <div id="notice">本地服务刚刚重新启动，已经恢复连接。</div>
</main>
<script>
  const folder = document.getElementById('folder');
  document.getElementById('pick').addEventListener('click', async () => {
    if (typeof window.sorvekPickFolder !== 'function') {
      folder.textContent = '这个窗口不支持选择文件夹。';
      return;
    }
    try {
      const path = await window.sorvekPickFolder();
      folder.textContent = path ? '下载的歌会存到：' + path : '没有选择文件夹。';
    } catch (err) {
      folder.textContent = '选择文件夹出错：' + err;
    }
  });
  window.__sorvekServerBack = () => {
    const notice = document.getElementById('notice');
    notice.style.display = 'block';
    setTimeout(() => { notice.style.display = 'none'; }, 5000);
  };
</script>
</body>
</html>
"""


def log(data_dir, text):
    if not data_dir:
        return
    try:
        with open(os.path.join(data_dir, "server.log"), "a", encoding="utf-8") as f:
            f.write("%s %s\n" % (datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S"), text))
    except OSError:
        pass


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "SorvekDemo/1.0"

    def parse_request(self):
        # Runs for every request, whatever its method, before any do_ method.
        if not super().parse_request():
            return False  # the base class has answered (400 and the like)
        refusal = self.refusal()
        if refusal:
            self.close_connection = True
            self.log_message("refused: %s", refusal)  # the next line names the request
            self.reply(403, "text/plain; charset=utf-8", b"forbidden\n")
            return False
        if self.command not in ("GET", "HEAD"):
            self.close_connection = True
            self.reply(405, "text/plain; charset=utf-8", b"method not allowed\n", [("Allow", "GET, HEAD")])
            return False
        return True

    def refusal(self):
        """Why this request is refused, or "" when it may be served."""
        secret = self.server.secret
        if not secret:
            return ""  # an older shell: no secret to check
        port = self.server.server_address[1]
        hosts = self.headers.get_all("Host", [])
        # Only our own address: a foreign name is DNS rebinding, where another
        # site's page reads our answers under its own origin.
        if len(hosts) != 1 or hosts[0].strip().lower() not in ("127.0.0.1:%d" % port, "localhost:%d" % port):
            return "foreign Host"
        offered = [value.strip() for value in self.headers.get_all("X-Sorvek-Token", [])]
        name = "sorvek_token_%d" % port
        for header in self.headers.get_all("Cookie", []):
            # A plain split: http.cookies gives up on a whole header for one odd cookie.
            for pair in header.split(";"):
                key, eq, value = pair.partition("=")
                if eq and key.strip() == name:
                    offered.append(value.strip())
        if not any(hmac.compare_digest(value.encode("utf-8", "surrogateescape"), secret) for value in offered):
            return "no secret"
        # Forms and scripts of other sites may send us requests that change
        # things; their browser names their origin.
        if self.command not in ("GET", "HEAD"):
            own = ("http://127.0.0.1:%d" % port, "http://localhost:%d" % port)
            if any(origin.strip().lower() not in own for origin in self.headers.get_all("Origin", [])):
                return "foreign Origin"
        return ""

    def do_GET(self):
        if self.path == "/api/ping":
            self.reply(200, "application/json", json.dumps({"ok": True}).encode())
        elif self.path == "/":
            page = PAGE.replace("__VERSION__", os.environ.get("SORVEK_VERSION", "?"))
            page = page.replace("__PORT__", str(self.server.server_address[1]))
            self.reply(200, "text/html; charset=utf-8", page.encode("utf-8"))
        else:
            self.reply(404, "text/plain; charset=utf-8", "没有这个页面".encode("utf-8"))

    do_HEAD = do_GET  # reply() leaves the body out

    def reply(self, status, kind, body, extra=()):
        # Never any Access-Control-Allow-* header: no other origin may read us.
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for header in extra:
            self.send_header(*header)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def log_message(self, fmt, *args):
        log(os.environ.get("SORVEK_DATA_DIR", ""), fmt % args)


class Server(http.server.ThreadingHTTPServer):
    # SO_REUSEADDR lets a restart bind its port again past connections in
    # TIME_WAIT on Linux; on Windows it would let the bind share a port that
    # another program listens on, so a taken port would never fail there.
    allow_reuse_address = os.name != "nt"

    def __init__(self, address, handler, secret):
        self.secret = secret.encode("utf-8", "surrogateescape")
        super().__init__(address, handler)


def main():
    data_dir = os.environ.get("SORVEK_DATA_DIR", "")
    try:
        port = int(os.environ.get("SORVEK_PORT", ""))
    except ValueError:
        print("SORVEK_PORT is missing or not a number", file=sys.stderr)
        return 1
    try:
        httpd = Server(("127.0.0.1", port), Handler, os.environ.get("SORVEK_TOKEN", ""))
    except OSError as e:
        # The port was taken between the shell's choice and our bind: exit 2
        # before READY, so that the shell picks another port.
        print("cannot listen on 127.0.0.1:%d: %s" % (port, e), file=sys.stderr)
        return 2
    log(data_dir, "listening on 127.0.0.1:%d" % port)
    print("READY http://127.0.0.1:%d/" % port, flush=True)
    httpd.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
