"""The fieldintel tests' isolation from the user's machine."""

import service.fieldintel as fi


def private_config(tmp_path, monkeypatch):
    """A fresh config folder as the module's user config directory, no local
    index directory and no authentication manager; returns the folder."""
    d = tmp_path / "config"
    d.mkdir()
    monkeypatch.setattr(fi, "_user_config_dir", lambda: str(d))
    monkeypatch.delenv("PELLUCOR_STRATEGY_INDEX_DIR", raising=False)
    monkeypatch.setattr(fi, "_auth_mgr", None)
    return d


_PROXY_VARS = ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY")


def local_backend(monkeypatch):
    """A started local index backend serving the Modern sample index, set
    as the module's backend with no proxy in the way; the caller stops it."""
    from standin.index_server import IndexBackend, sample_index
    for var in _PROXY_VARS:
        monkeypatch.delenv(var, raising=False)
    b = IndexBackend().start()
    b.indexes["Modern"] = sample_index("Modern")
    monkeypatch.setenv("PELLUCOR_BACKEND_URL", b.url)
    return b
