#!/usr/bin/env python3
"""A local release service for the updater's tests.

Makes a test certificate authority and server certificates with openssl, serves the release
listing, the latest release and the assets over HTTPS on the loopback address (plus the bad cases),
runs the command given after "--" with the addresses in its environment, and stops when it ends.

Each scenario is a path prefix that the tests put in front of the API paths:
  /good            a release 1.12.6 with a mox.dll asset (and a pre-release 1.12.7-pre2 first in the list)
  /missing         404 with an error page for every request
  /asset-missing   the asset's address answers 404 with an error page
  /asset-to-http   the asset's address redirects to plain HTTP (where the asset is served)
  /asset-to-https  the asset's address redirects to another HTTPS address of the asset
  /api-to-http     the API redirects to plain HTTP (where the good release is served)
  /empty           the release list is empty, the latest release an empty object
  /wrong-type      the tag is a number
  /not-dll         the asset is a text file
  /truncated       the asset's transfer ends after half of its announced length
  /slow            the asset arrives one byte at a time (for half a minute at most)
The asset /assets/chunked/mox.dll is 4 MiB of zeros sent in chunks, without a length.
  /api-error       the API answers status 500 with the good release as its body
  /asset-error     the asset's address answers status 404 with the good asset as its body
The API answers only requests with the headers the service requires.
"""
import argparse
import http.server
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time

API_PREFIX = "/repos/qzon/Quillmark/releases"
REQUIRED_HEADERS = {"Accept": "application/vnd.github.v3+json", "User-Agent": "Quillmark"}
ERROR_PAGE = b"<html><body><h1>404 Not Found</h1></body></html>\n"


def make_certificates(folder):
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, cwd=folder, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    # RSA, whose signatures always have the key's full length: wine's certificate chain check calls
    # an ECDSA signature invalid when its r or s is shorter than the curve's size, which about one
    # signature in a hundred made afresh is.
    key = ["-newkey", "rsa:2048", "-nodes"]
    openssl("req", "-x509", *key, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Quillmark test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    for name, names in (("server", "DNS:localhost,IP:127.0.0.1"), ("other", "DNS:other.invalid")):
        with open(os.path.join(folder, name + ".ext"), "w") as ext:
            ext.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\n"
                      "keyUsage=critical,digitalSignature,keyEncipherment\n"
                      "extendedKeyUsage=serverAuth\n" % names)
        openssl("req", *key, "-keyout", name + ".key", "-out", name + ".csr",
                "-subj", "/CN=" + names.split(",")[0].split(":")[1])
        openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext")


class Service:
    def __init__(self, asset):
        self.asset = asset
        self.base = ""
        self.plain = ""

    def release(self, tag, asset_address):
        return {"tag_name": tag, "prerelease": "-pre" in tag, "assets": [
            {"name": "mox.pdb", "browser_download_url": self.base + "/assets/good/mox.pdb"},
            {"name": "mox.dll", "browser_download_url": asset_address},
        ]}

    def api(self, scenario, latest):
        """The JSON text of an API answer, or None for 404."""
        asset = {
            "good": self.base + "/assets/good/mox.dll",
            "asset-missing": self.base + "/assets/missing/mox.dll",
            "asset-to-http": self.base + "/redirect/plain/assets/good/mox.dll",
            "asset-to-https": self.base + "/redirect/secure/assets/good/mox.dll",
            "not-dll": self.base + "/assets/text/mox.dll",
            "truncated": self.base + "/assets/truncated/mox.dll",
            "slow": self.base + "/assets/slow/mox.dll",
            "api-error": self.base + "/assets/good/mox.dll",
            "asset-error": self.base + "/assets/error/mox.dll",
        }
        if scenario in asset:
            release = self.release("1.12.6", asset[scenario])
            if latest:
                return json.dumps(release)
            return json.dumps([self.release("1.12.7-pre2", asset[scenario]), release])
        if scenario == "empty":
            return "{}" if latest else "[]"
        if scenario == "wrong-type":
            release = self.release("1.12.6", asset["good"])
            release["tag_name"] = 1126
            return json.dumps(release if latest else [release])
        return None


def handler_for(service, secure):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, format, *args):
            sys.stderr.write("release server: %s\n" % (format % args))

        def send(self, status, body, content_type="application/octet-stream", extra=()):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            for name, value in extra:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body)

        def not_found(self):
            self.send(404, ERROR_PAGE, "text/html")

        def do_GET(self):
            parts = self.path.split("/", 2)
            scenario, rest = parts[1], "/" + (parts[2] if len(parts) > 2 else "")
            if scenario == "redirect" and secure:
                kind, target = rest.split("/", 2)[1:]
                base = service.plain if kind == "plain" else service.base
                self.send(302, b"", extra=[("Location", base + "/" + target)])
            elif scenario == "assets":
                self.asset(rest)
            elif scenario == "api-to-http" and secure:
                self.send(302, b"", extra=[("Location", service.plain + "/good" + rest)])
            elif rest.startswith(API_PREFIX):
                self.api(scenario, rest[len(API_PREFIX):])
            else:
                self.not_found()

        def api(self, scenario, endpoint):
            if any(self.headers.get(name) != value for name, value in REQUIRED_HEADERS.items()):
                self.send(400, b'{"message":"missing headers"}', "application/json")
                return
            if endpoint not in ("", "/latest"):
                self.not_found()
                return
            text = service.api(scenario, endpoint == "/latest")
            if text is None:
                self.not_found()
            else:
                self.send(500 if scenario == "api-error" else 200, text.encode(), "application/json")

        def asset(self, rest):
            kind = rest.split("/")[1]
            if kind == "good" and rest.endswith("/mox.dll"):
                self.send(200, service.asset)
            elif kind == "error":
                self.send(404, service.asset)
            elif kind == "text":
                self.send(200, b"This is not a DLL.\n", "text/plain")
            elif kind == "truncated":
                self.send_response(200)
                self.send_header("Content-Length", str(len(service.asset)))
                self.end_headers()
                self.wfile.write(service.asset[:len(service.asset) // 2])
                self.wfile.flush()
                self.close_connection = True
            elif kind == "chunked":
                self.send_response(200)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                chunk = bytes(64 * 1024)
                try:
                    for _ in range(64):
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                    self.wfile.write(b"0\r\n\r\n")
                    self.wfile.flush()
                except OSError:
                    self.close_connection = True
            elif kind == "slow":
                self.send_response(200)
                self.send_header("Content-Length", str(len(service.asset)))
                self.end_headers()
                self.close_connection = True
                try:
                    for byte in service.asset[:600]:
                        self.wfile.write(bytes([byte]))
                        self.wfile.flush()
                        time.sleep(0.05)
                except OSError:
                    pass
            else:
                self.not_found()

    return Handler


def serve(service, secure, certificate=None, key=None):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler_for(service, secure))
    server.daemon_threads = True
    if secure:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def host_path(path, windows):
    return "Z:" + path.replace("/", "\\") if windows else path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--asset", required=True, help="the plugin library a good release carries")
    parser.add_argument("--windows", action="store_true", help="the command is a Windows program")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    command = options.command[1:] if options.command[:1] == ["--"] else options.command

    folder = tempfile.mkdtemp(prefix="mox-release-server-")
    try:
        make_certificates(folder)
        # The release differs from the installed copy, so that an install shows in the file.
        with open(options.asset, "rb") as source:
            asset = source.read() + b"\0Quillmark release 1.12.6\0"
        asset_path = os.path.join(folder, "release-mox.dll")
        with open(asset_path, "wb") as copy:
            copy.write(asset)

        service = Service(asset)
        file = lambda name: os.path.join(folder, name)
        secure = serve(service, True, file("server.pem"), file("server.key"))
        other = serve(service, True, file("other.pem"), file("other.key"))
        plain = serve(service, False)
        service.base = "https://localhost:%d" % secure.server_address[1]
        service.plain = "http://localhost:%d" % plain.server_address[1]

        environment = {name: value for name, value in os.environ.items()
                       if name.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")}
        environment.update({
            "MOX_TEST_RELEASE_SERVER": service.base,
            "MOX_TEST_RELEASE_SERVER_OTHER_NAME": "https://localhost:%d" % other.server_address[1],
            "MOX_TEST_RELEASE_SERVER_PLAIN": service.plain,
            "MOX_TEST_RELEASE_CA": host_path(file("ca.pem"), options.windows),
            "MOX_TEST_RELEASE_ASSET": host_path(asset_path, options.windows),
        })
        result = subprocess.run(command, env=environment)
        for server in (secure, other, plain):
            server.shutdown()
        return result.returncode
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
