// Requests to the backend: its address setting, where a bearer token may
// go, and one bounded request with a JSON answer.
#include <chrono>
#include <string>

#include "fieldintel.hpp"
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
        if (e.matches(PyExc_Exception)) return false;  // an address urllib cannot split
        throw;
    }
}

nb::object backend_json(nb::handle url, const char* method, const Headers& headers,
                        nb::handle body, const std::string& bearer) {
    nb::object urllib = mod_attr("urllib");
    nb::object parts = urllib.attr("parse").attr("urlsplit")(url);
    std::string scheme = svc::ascii_lower(svc::to_str(parts.attr("scheme")));
    // urllib would also open file: and ftp: addresses; the backend is HTTP only.
    if (scheme != "http" && scheme != "https") svc::raise(PyExc_ValueError, "unsupported backend address");

    nb::object timeout = mod_attr("FETCH_TIMEOUT_S");
    double limit = PyFloat_AsDouble(timeout.ptr());
    if (limit == -1.0 && PyErr_Occurred()) throw nb::python_error();

    nb::object request = urllib.attr("request");
    nb::object req = request.attr("Request")(url, "data"_a = nb::borrow(body), "method"_a = method);
    for (const auto& [key, value] : headers) req.attr("add_header")(key, value);
    if (!bearer.empty() && token_may_go_to(url)) {
        // Unredirected: a redirect to another host never receives the token.
        std::string auth = "Bearer " + bearer;
        req.attr("add_unredirected_header")("Authorization", auth);
    }

    // Certificate checks stay at urllib's defaults (verified).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    nb::object resp = request.attr("urlopen")(req, "timeout"_a = timeout);
    std::string raw;
    svc::with_closing(resp, [&] {
        // read1 returns what one socket read gives, so a server that trickles
        // its answer is noticed at the deadline. The GIL is released inside.
        nb::object read = nb::hasattr(resp, "read1") ? resp.attr("read1") : resp.attr("read");
        for (;;) {
            nb::object chunk = read(65536);
            auto bytes = svc::as_bytes(chunk);
            if (!bytes) svc::raise(PyExc_TypeError, "answer body is not bytes");
            if (bytes->empty()) break;
            raw += *bytes;
            if (std::chrono::steady_clock::now() > deadline)
                svc::raise(PyExc_TimeoutError, "the answer took longer than the time-out");
        }
    });
    nb::bytes data(raw.data(), raw.size());
    return mod_attr("json").attr("loads")(data);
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
