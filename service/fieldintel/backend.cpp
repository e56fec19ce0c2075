// Requests to the backend: its address setting, where a bearer token may
// go, and one bounded request with a JSON answer.
#include <algorithm>
#include <chrono>
#include <string>

#include "fieldintel.hpp"
#include "scoped_call.hpp"
#include "textutil.hpp"

using namespace nb::literals;

namespace fieldintel {

namespace {

bool is_loopback_host(const std::string& host) {
    if (host == "localhost" || host == "::1") return true;
    // 127.0.0.0/8 in dotted-quad form.
    if (!svc::starts_with(host, "127.")) return false;
    int parts = 1, digits = 0;
    for (char c : host) {
        if (c == '.') {
            if (digits == 0) return false;
            ++parts;
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            if (++digits > 3) return false;
        } else {
            return false;
        }
    }
    return parts == 4 && digits > 0;
}

}  // namespace

nb::str backend_url(const char* url_attr, std::string_view path) {
    nb::object env = mod_attr("os").attr("environ");
    nb::object base = env.attr("get")("PELLUCOR_BACKEND_URL", "");
    auto text = svc::as_utf8(base);
    if (text) {
        std::string b(svc::py_strip(*text));
        while (!b.empty() && b.back() == '/') b.pop_back();
        if (!b.empty()) {
            b.append(path);
            return nb::str(b.data(), b.size());
        }
    }
    return nb::str(mod_attr(url_attr));
}

bool token_may_go_to(nb::handle url) {
    try {
        nb::object parts = mod_attr("urllib").attr("parse").attr("urlsplit")(url);
        std::string scheme = svc::ascii_lower(svc::to_str(parts.attr("scheme")));
        if (scheme == "https") return true;
        if (scheme != "http") return false;
        nb::object host = parts.attr("hostname");
        if (host.is_none()) return false;
        return is_loopback_host(svc::ascii_lower(svc::to_str(host)));
    } catch (nb::python_error& e) {
        if (svc::is_ordinary(e)) return false;  // an address urllib cannot split
        throw;
    }
}

namespace {

// The request machinery below is built once when the module loads and kept
// for the life of the process (deliberately never released: it must not be
// torn down after the interpreter).
PyObject* g_reader_cls = nullptr;         // io.RawIOBase reader that keeps the deadline
PyObject* g_http_handler_cls = nullptr;   // urllib HTTPHandler opening deadline connections
PyObject* g_https_handler_cls = nullptr;  // the same for HTTPS
PyObject* g_tls_context = nullptr;        // urllib's default (verifying) context, made on first use

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Seconds left before `deadline` (steady clock); a request past it fails
// with the interpreter's own time-out error.
double time_left(double deadline) {
    double left = deadline - steady_seconds();
    if (!(left > 0.0)) svc::raise(PyExc_TimeoutError, "timed out");
    return left;
}

double deadline_of(nb::handle obj) {
    double d = PyFloat_AsDouble(nb::object(obj.attr("_deadline")).ptr());
    if (d == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return d;
}

// --- the reader under every response: each socket read may wait only for
// what is left of the request's time, so a server that trickles its status
// line, headers or body one byte at a time still ends at the deadline.

void reader_init(nb::handle self, nb::handle raw, nb::handle sock, double deadline) {
    svc::import_name("io", "RawIOBase").attr("__init__")(self);
    self.attr("_raw") = raw;
    self.attr("_sock") = sock;
    self.attr("_deadline") = deadline;
}

nb::object reader_readinto(nb::handle self, nb::handle buf) {
    self.attr("_sock").attr("settimeout")(time_left(deadline_of(self)));
    return self.attr("_raw").attr("readinto")(buf);
}

bool reader_readable(nb::handle) { return true; }

nb::object reader_fileno(nb::handle self) { return self.attr("_raw").attr("fileno")(); }

void reader_close(nb::handle self) {
    // The socket file holds the socket open past the connection's close,
    // as urllib expects of a response.
    nb::object raw = nb::getattr(self, "_raw", nb::none());
    svc::ScopedCall close_base(svc::import_name("io", "RawIOBase").attr("close"), nb::borrow(self));
    if (!raw.is_none()) raw.attr("close")();
    close_base.run();
}

// http.client's response, reading through the deadline reader (the
// CONNECT answer of a proxy tunnel too).
nb::object make_response(double deadline, nb::handle sock, nb::args args, nb::kwargs kwargs) {
    nb::object cls = svc::import_name("http.client", "HTTPResponse");
    nb::object resp = cls(sock, *args, **kwargs);
    nb::object raw = sock.attr("makefile")("rb", "buffering"_a = 0);
    svc::ScopedCall close_raw(raw.attr("close"));
    nb::object reader = nb::handle(g_reader_cls)(raw, sock, deadline);
    nb::object fp = svc::import_name("io", "BufferedReader")(reader);
    close_raw.release();  // the response's reader owns it now
    nb::object old = resp.attr("fp");
    resp.attr("fp") = fp;
    old.attr("close")();
    return resp;
}

// socket.create_connection bounded by what is left of the request's time;
// the socket then keeps that bound for sending and the TLS handshake.
nb::object create_connection(double deadline, nb::handle address, nb::handle, nb::handle source) {
    nb::object create = svc::import_name("socket", "create_connection");
    nb::object sock = create(address, time_left(deadline), source);
    svc::ScopedCall close_sock(sock.attr("close"));
    sock.attr("settimeout")(time_left(deadline));
    close_sock.release();
    return sock;
}

// An http.client connection whose every wait counts against `deadline`.
nb::object make_connection(double deadline, bool https, nb::args args, nb::kwargs kwargs) {
    nb::object cls = svc::import_name("http.client", https ? "HTTPSConnection" : "HTTPConnection");
    nb::object conn = cls(*args, **kwargs);
    conn.attr("_create_connection") =
        nb::cpp_function([deadline](nb::handle address, nb::handle timeout, nb::handle source) {
            return create_connection(deadline, address, timeout, source);
        },
        "address"_a, "timeout"_a.none(), "source_address"_a.none());
    conn.attr("response_class") = nb::cpp_function([deadline](nb::handle sock, nb::args a, nb::kwargs k) {
        return make_response(deadline, sock, a, k);
    });
    return conn;
}

nb::object connection_factory(double deadline, bool https) {
    return nb::cpp_function(
        [deadline, https](nb::args a, nb::kwargs k) { return make_connection(deadline, https, a, k); });
}

nb::object http_open(nb::handle self, nb::handle req) {
    return self.attr("do_open")(connection_factory(deadline_of(self), false), req);
}

nb::object https_open(nb::handle self, nb::handle req) {
    return self.attr("do_open")(connection_factory(deadline_of(self), true), req,
                                "context"_a = self.attr("_context"));
}

nb::object make_class(const char* name, nb::handle base, nb::dict ns) {
    ns["__module__"] = "service.fieldintel";
    ns["__qualname__"] = name;
    nb::handle type_type((PyObject*)&PyType_Type);
    return type_type(name, nb::make_tuple(base), ns);
}

template <typename F, typename... Extra>
void method(nb::dict& ns, const char* name, F&& f, const Extra&... extra) {
    ns[name] = nb::cpp_function(std::forward<F>(f), nb::is_method(), nb::name(name), extra...);
}

// The opener of one request: only HTTP and HTTPS, redirects among them,
// and proxies as `proxies` says (None: the system's settings).
nb::object make_opener(nb::handle proxies, double deadline) {
    nb::object request = mod_attr("urllib").attr("request");
    nb::object http_h = nb::handle(g_http_handler_cls)();
    http_h.attr("_deadline") = deadline;
    // Loading the system's certificates takes tens of milliseconds: once.
    if (!g_tls_context) g_tls_context = nb::object(nb::handle(g_https_handler_cls)().attr("_context")).release().ptr();
    nb::object https_h = nb::handle(g_https_handler_cls)("context"_a = nb::handle(g_tls_context));
    https_h.attr("_deadline") = deadline;
    nb::object opener = request.attr("OpenerDirector")();
    nb::object add = opener.attr("add_handler");
    add(request.attr("ProxyHandler")(proxies));
    add(request.attr("UnknownHandler")());
    add(http_h);
    add(https_h);
    add(request.attr("HTTPDefaultErrorHandler")());
    add(request.attr("HTTPRedirectHandler")());
    add(request.attr("HTTPErrorProcessor")());
    return opener;
}

}  // namespace

void init_backend(nb::module_&) {
    svc::import_module("http.client");
    svc::import_module("socket");
    svc::import_module("io");
    nb::object request = svc::import_module("urllib.request");

    nb::dict reader;
    method(reader, "__init__", &reader_init, "raw"_a, "sock"_a, "deadline"_a);
    method(reader, "readinto", &reader_readinto, "b"_a);
    method(reader, "readable", &reader_readable);
    method(reader, "fileno", &reader_fileno);
    method(reader, "close", &reader_close);
    g_reader_cls = make_class("_DeadlineReader", svc::import_name("io", "RawIOBase"), reader).release().ptr();

    nb::dict h;
    method(h, "http_open", &http_open, "req"_a);
    g_http_handler_cls = make_class("_DeadlineHTTPHandler", request.attr("HTTPHandler"), h).release().ptr();
    nb::dict hs;
    method(hs, "https_open", &https_open, "req"_a);
    g_https_handler_cls = make_class("_DeadlineHTTPSHandler", request.attr("HTTPSHandler"), hs).release().ptr();
}

nb::object backend_json(nb::handle url, const char* method, const Headers& headers, nb::handle body,
                        const std::string& bearer, size_t max_bytes) {
    nb::object urllib = mod_attr("urllib");
    nb::object parts = urllib.attr("parse").attr("urlsplit")(url);
    std::string scheme = svc::ascii_lower(svc::to_str(parts.attr("scheme")));
    // urllib would also open file: and ftp: addresses; the backend is HTTP only.
    if (scheme != "http" && scheme != "https") svc::raise(PyExc_ValueError, "unsupported backend address");

    nb::object timeout = mod_attr("FETCH_TIMEOUT_S");
    double limit = PyFloat_AsDouble(timeout.ptr());
    if (limit == -1.0 && PyErr_Occurred()) throw nb::python_error();
    if (!(limit > 0.0)) svc::raise(PyExc_ValueError, "FETCH_TIMEOUT_S must be a positive number of seconds");
    // One deadline for connecting, the status line, the headers and the body.
    double deadline = steady_seconds() + std::min(limit, 1e9);

    nb::object request = urllib.attr("request");
    nb::object req = request.attr("Request")(url, "data"_a = nb::borrow(body), "method"_a = method);
    for (const auto& [key, value] : headers) req.attr("add_header")(key, value);
    bool with_token = !bearer.empty() && token_may_go_to(url);
    if (with_token) {
        // Unredirected: a redirect to another host never receives the token.
        std::string auth = "Bearer " + bearer;
        req.attr("add_unredirected_header")("Authorization", auth);
    }
    // A token over plain HTTP (loopback only) goes straight to its host: a
    // proxy would read it. Over HTTPS urllib only tunnels through a proxy.
    nb::object proxies = (with_token && scheme == "http") ? nb::object(nb::dict()) : nb::object(nb::none());

    // Certificate checks stay at urllib's defaults (verified).
    nb::object resp = make_opener(proxies, deadline).attr("open")(req, "timeout"_a = timeout);
    std::string raw;
    svc::with_closing(resp, [&] {
        if (max_bytes) {
            nb::object length = resp.attr("headers").attr("get")("Content-Length");
            auto n = svc::as_utf8(length);
            if (n && svc::all_ascii_digits(*n) && (n->size() > 18 || std::stoull(*n) > max_bytes))
                svc::raise(PyExc_ValueError, "the answer is larger than the client accepts");
        }
        // read1 returns what one socket read gives; the GIL is released inside.
        nb::object read = nb::hasattr(resp, "read1") ? resp.attr("read1") : resp.attr("read");
        for (;;) {
            nb::object chunk = read(65536);
            auto bytes = svc::as_bytes(chunk);
            if (!bytes) svc::raise(PyExc_TypeError, "answer body is not bytes");
            if (bytes->empty()) break;
            raw += *bytes;
            if (max_bytes && raw.size() > max_bytes)
                svc::raise(PyExc_ValueError, "the answer is larger than the client accepts");
            time_left(deadline);  // a fast but endless answer ends too
        }
    });
    nb::bytes data(raw.data(), raw.size());
    return mod_attr("json").attr("loads")(data);
}

const char* json_kind(nb::handle v) {
    PyObject* o = v.ptr();
    if (o == Py_None) return "null";
    if (PyList_Check(o)) return "an array";
    if (PyUnicode_Check(o)) return "a string";
    if (PyBool_Check(o)) return "a boolean";
    if (PyDict_Check(o)) return "an object";
    return "a number";
}

std::string error_text(nb::python_error& e, const std::string& secret) {
    std::string text;
    try {
        text = svc::to_str(e.value());
        if (text.empty()) text = Py_TYPE(e.value().ptr())->tp_name;
    } catch (nb::python_error&) {
        text = "error";
    }
    if (!secret.empty()) {
        for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
            text.replace(at, secret.size(), "***");
    }
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

}  // namespace fieldintel
