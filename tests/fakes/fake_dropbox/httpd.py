"""HTTP/1.1 plumbing shared by the service side (TLS) and the control
API (plain): a threaded server with keep-alive, request bodies read in
pieces (Content-Length or chunked, 100-continue sent only when the body
is wanted), answers from memory or streamed from a file, and abrupt
connection drops for fault injection."""

import http.server
import socket
import socketserver
import ssl
import threading
import time

PIECE = 1 << 20
# Answer bodies go out in pieces this large, each written only once the
# socket holds less than NOTSENT_MARK bytes not yet sent, so the moment a
# write returns is the moment its bytes went onto the wire.
WIRE_PIECE = 64 * 1024
NOTSENT_MARK = 64 * 1024
TCP_NOTSENT_LOWAT = getattr(socket, "TCP_NOTSENT_LOWAT", 25)


class Drop(Exception):
    """Close the connection without (completing) an answer."""


class ClientGone(Exception):
    """The client closed the connection."""


class BodyTooLarge(Exception):
    pass


class MalformedBody(Exception):
    pass


class Body:
    """The request body, read on demand."""

    def __init__(self, handler):
        self.h = handler
        headers = handler.headers
        self.chunked = "chunked" in (headers.get("Transfer-Encoding") or "").lower()
        self.length = None
        if not self.chunked:
            try:
                self.length = int(headers.get("Content-Length") or 0)
            except ValueError:
                raise MalformedBody("bad Content-Length")
            if self.length < 0:
                raise MalformedBody("bad Content-Length")
        self.remaining = self.length
        self.chunk_left = 0
        self.done = (self.length == 0)
        self.expect = (headers.get("Expect") or "").lower() == "100-continue"
        self.received = 0
        self.drop_after = None        # fault: drop once this much was read
        self.on_bytes = None          # called with each piece's length as it arrives

    def _go_ahead(self):
        if self.expect:
            self.expect = False
            self.h.wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n")

    def _raw_readinto(self, mv):
        try:
            # What has come, not a full buffer: each piece is counted when
            # it arrived.
            n = self.h.rfile.readinto1(mv)
        except (OSError, ssl.SSLError):
            raise ClientGone()
        if not n:
            raise ClientGone()
        return n

    def _readline(self):
        try:
            line = self.h.rfile.readline(1024)
        except (OSError, ssl.SSLError):
            raise ClientGone()
        if not line:
            raise ClientGone()
        return line

    def readinto(self, mv):
        """Reads up to len(mv) bytes; 0 at the end of the body."""
        if self.done:
            return 0
        self._go_ahead()
        want = len(mv)
        if self.drop_after is not None:
            left = self.drop_after - self.received
            if left <= 0:
                raise Drop()
            want = min(want, left)
        if self.chunked:
            if self.chunk_left == 0:
                line = self._readline().split(b";", 1)[0].strip()
                try:
                    size = int(line, 16)
                except ValueError:
                    raise MalformedBody("bad chunk size")
                if size == 0:
                    while self._readline() not in (b"\r\n", b"\n"):
                        pass
                    self.done = True
                    return 0
                self.chunk_left = size
            n = self._raw_readinto(mv[:min(want, self.chunk_left)])
            self.chunk_left -= n
            if self.chunk_left == 0:
                self._readline()
        else:
            n = self._raw_readinto(mv[:min(want, self.remaining)])
            self.remaining -= n
            if self.remaining == 0:
                self.done = True
        self.received += n
        if self.on_bytes is not None:
            self.on_bytes(n)
        return n

    def copy_to(self, out, hasher=None, limit=None):
        buf = bytearray(PIECE)
        mv = memoryview(buf)
        total = 0
        while True:
            n = self.readinto(mv)
            if n == 0:
                return total
            total += n
            if limit is not None and total > limit:
                raise BodyTooLarge()
            chunk = mv[:n]
            if out is not None:
                out.write(chunk)
            if hasher is not None:
                hasher.update(chunk)

    def read_all(self, limit):
        parts = []
        buf = bytearray(min(PIECE, max(self.length or PIECE, 1)))
        mv = memoryview(buf)
        total = 0
        while True:
            n = self.readinto(mv)
            if n == 0:
                return b"".join(parts)
            total += n
            if total > limit:
                raise BodyTooLarge()
            parts.append(bytes(mv[:n]))

    def finish_for_keepalive(self, drain_limit=PIECE):
        """Before answering: consume what is left of a small body so that the
        connection can be kept; True when it can."""
        if self.done:
            return True
        if self.expect:
            return False        # the client waits for our word; never sent
        if self.chunked or self.remaining > drain_limit:
            return False
        try:
            self.copy_to(None)
        except (ClientGone, MalformedBody, Drop):
            return False
        return True


class Answer:
    def __init__(self, status, body=b"", content_type="application/json",
                 headers=(), file=None, file_start=0, file_length=None):
        self.status = status
        self.body = body
        self.content_type = content_type
        self.headers = list(headers)
        self.file = file              # an open binary file to stream from
        self.file_start = file_start
        self.file_length = file_length
        self.pad = 0                  # zeros sent after the file
        self.declared = None          # the length declared instead; "none" for no length

    def length(self):
        return self.file_length if self.file is not None else len(self.body)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "fake-service"
    sys_version = ""
    disable_nagle_algorithm = True
    timeout = 900
    rbufsize = 256 * 1024

    def setup(self):
        ctx = self.server.tls_context
        try:
            self.request.setsockopt(socket.IPPROTO_TCP, TCP_NOTSENT_LOWAT, NOTSENT_MARK)
        except OSError:
            pass
        if ctx is not None:
            self.request.settimeout(30)
            self.request = ctx.wrap_socket(self.request, server_side=True)
        super().setup()

    def version_string(self):
        return self.server_version

    def handle_expect_100(self):
        return True           # sent when the body is read (Body._go_ahead)

    def log_message(self, format, *args):
        pass

    def _dispatch(self):
        try:
            self.server.app.handle(self)
        except Drop:
            self.drop()
        except ClientGone:
            self.close_connection = True

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = do_OPTIONS = _dispatch

    def drop(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def send_answer(self, ans, keep=True, rate=None, cut_after=None, on_bytes=None):
        """Writes the answer. rate: bytes per second for the body; cut_after:
        drop the connection after that many body bytes; on_bytes: called
        with each piece's length once it is on the wire."""
        self.on_bytes = on_bytes
        self.send_response(ans.status)
        if ans.content_type:
            self.send_header("Content-Type", ans.content_type)
        for name, value in ans.headers:
            self.send_header(name, value)
        if ans.declared is None:
            self.send_header("Content-Length", str(ans.length()))
        elif ans.declared == "none":
            keep = False              # the body ends with the connection
        else:
            self.send_header("Content-Length", str(ans.declared))
        if not keep:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if self.command == "HEAD":
            return
        try:
            if ans.file is None:
                self._write_body(memoryview(ans.body), rate, cut_after)
            else:
                self._write_file(ans, rate, cut_after)
        except (OSError, ssl.SSLError):
            self.close_connection = True
            raise ClientGone()

    def _pace(self, start, sent, rate):
        if rate:
            ahead = sent / float(rate) - (time.time() - start)
            if ahead > 0:
                time.sleep(ahead)

    def _step(self, rate):
        step = min(PIECE, max(1, int(rate // 10))) if rate else PIECE
        return min(step, WIRE_PIECE) if self.on_bytes else step

    def _sent(self, n):
        if self.on_bytes is not None:
            self.on_bytes(n)

    def _write_body(self, mv, rate, cut_after):
        start = time.time()
        step = self._step(rate)
        sent = 0
        while sent < len(mv):
            if cut_after is not None and sent >= cut_after:
                raise Drop()
            end = min(len(mv), sent + step)
            if cut_after is not None:
                end = min(end, cut_after)
            self.wfile.write(mv[sent:end])
            self._sent(end - sent)
            sent = end
            self._pace(start, sent, rate)
        if cut_after is not None and sent >= cut_after:
            raise Drop()

    def _write_file(self, ans, rate, cut_after):
        f = ans.file
        try:
            f.seek(ans.file_start)
            left = ans.file_length
            buf = bytearray(PIECE)
            mv = memoryview(buf)
            step = self._step(rate)
            start = time.time()
            sent = 0
            while left > 0:
                want = min(step, left)
                if cut_after is not None:
                    if sent >= cut_after:
                        raise Drop()
                    want = min(want, cut_after - sent)
                n = f.readinto(mv[:want])
                if not n:
                    raise Drop()       # the file shrank under us
                self.wfile.write(mv[:n])
                self._sent(n)
                sent += n
                left -= n
                self._pace(start, sent, rate)
            if cut_after is not None and sent >= cut_after and ans.file_length > 0:
                raise Drop()
            zeros = bytes(PIECE)
            while ans.pad > 0:
                n = min(PIECE, ans.pad)
                self.wfile.write(zeros[:n])
                ans.pad -= n
            if ans.declared is not None:
                raise Drop()          # whatever was declared, it ends here
        finally:
            f.close()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def __init__(self, address, app, tls_context=None):
        self.app = app
        self.tls_context = tls_context
        self.stopping = threading.Event()
        super().__init__(address, Handler)

    def handle_error(self, request, client_address):
        pass              # handshake failures and resets are the clients' business

    def server_bind(self):
        socketserver.TCPServer.server_bind(self)
        host, port = self.server_address[:2]
        self.server_name = host
        self.server_port = port


def tls_context(cert_file, key_file):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(cert_file, key_file)
    ctx.set_alpn_protocols(["http/1.1"])
    return ctx
