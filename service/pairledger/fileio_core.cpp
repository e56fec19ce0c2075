#include "fileio_core.hpp"

#include <algorithm>
#include <cerrno>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pairledger {

#ifdef _WIN32

namespace {
std::wstring widen(const std::string& s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
    std::wstring w((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), w.data(), n);
    return w;
}
}  // namespace

WriteResult atomic_write(const std::string& tmp, const std::string& target, std::string_view data) {
    WriteResult r;
    std::wstring wtmp = widen(tmp), wtarget = widen(target);
    int fd = _wopen(wtmp.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        r.err = errno;
        return r;
    }
    size_t off = 0;
    while (off < data.size()) {
        unsigned chunk = (unsigned)std::min<size_t>(data.size() - off, 1u << 30);
        int n = _write(fd, data.data() + off, chunk);
        if (n <= 0) {
            r.err = n < 0 ? errno : EIO;
            _close(fd);
            _wunlink(wtmp.c_str());
            return r;
        }
        off += (size_t)n;
    }
    if (_commit(fd) != 0) {
        r.err = errno;
        _close(fd);
        _wunlink(wtmp.c_str());
        return r;
    }
    if (_close(fd) != 0) {
        r.err = errno;
        _wunlink(wtmp.c_str());
        return r;
    }
    if (!MoveFileExW(wtmp.c_str(), wtarget.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        r.err = EACCES;
        r.on_target = true;
        _wunlink(wtmp.c_str());
    }
    return r;
}

#else

namespace {
std::string dir_of(const std::string& p) {
    size_t k = p.rfind('/');
    if (k == std::string::npos) return ".";
    if (k == 0) return "/";
    return p.substr(0, k);
}
}  // namespace

WriteResult atomic_write(const std::string& tmp, const std::string& target, std::string_view data) {
    WriteResult r;
    int fd;
    do {
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        r.err = errno;
        return r;
    }
    auto fail = [&](int e) {
        r.err = e;
        ::close(fd);
        ::unlink(tmp.c_str());
        return r;
    };
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        if (n == 0) return fail(EIO);
        off += (size_t)n;
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        r.err = errno;
        ::unlink(tmp.c_str());
        return r;
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        r.err = errno;
        r.on_target = true;
        ::unlink(tmp.c_str());
        return r;
    }
    // The rename itself reaches the disk with the directory's sync; a
    // directory that cannot be opened or synced still holds the new file.
    int dfd = ::open(dir_of(target).c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return r;
}

#endif

}  // namespace pairledger
