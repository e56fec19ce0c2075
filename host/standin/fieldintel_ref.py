"""A plain Python reading of service.fieldintel's archetype index client:
the cache path, the local index directory, the disk cache and its
freshness, and the fetch from the backend. Test oracle and benchmark
baseline only (no native code inside); host calls and settings are passed
in, so the reading touches the same files and addresses as the module."""

import json
import os
import time
import urllib.parse
import urllib.request

CACHE_TTL_S = 86400
FETCH_TIMEOUT_S = 8
KNOWN_FORMATS = ("Standard", "Pioneer", "Modern", "Legacy", "Vintage", "Pauper", "Premodern")
INDEX_PATH = "/api/archetype-index/{fmt}"
# Loopback only in tests and benchmarks: no proxy in between.
_OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def cache_path(fmt, user_config_dir):
    override = os.environ.get("PELLUCOR_STRATEGY_INDEX_DIR", "")
    if override and fmt in KNOWN_FORMATS:
        return os.path.join(os.path.abspath(override), fmt + ".json")
    return os.path.join(user_config_dir(), "meta_index_" + fmt.lower() + ".json")


def _read_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def _index_url(fmt, base):
    base = (base or "").strip().rstrip("/")
    return base + INDEX_PATH.replace("{fmt}", urllib.parse.quote(fmt, safe=""))


def fetch_format_index(fmt, cache_only=False, *, user_config_dir, backend_url=None,
                       auth_token=lambda: "", now=time.time):
    f = (fmt or "").strip().title()
    if not f:
        return None
    if os.environ.get("PELLUCOR_STRATEGY_INDEX_DIR", ""):
        if f not in KNOWN_FORMATS:
            return None
        try:
            doc = _read_json(cache_path(f, user_config_dir))
        except Exception:
            return None
        if not isinstance(doc, dict):
            return None
        return doc if doc.get("format") == f else None

    path = cache_path(f, user_config_dir)
    cache = None
    try:
        doc = _read_json(path)
        if isinstance(doc, dict):
            fetched = doc.get("_fetched_at", 0)
            if isinstance(fetched, (int, float)) and not isinstance(fetched, bool):
                cache = doc
                if now() - fetched < CACHE_TTL_S:
                    return doc.get("index")
    except Exception:
        cache = None

    def stale():
        return cache.get("index") if cache else None

    if cache_only:
        return stale()
    headers = {"User-Agent": "pellucor"}
    try:
        token = auth_token() or ""
        if token:
            headers["Authorization"] = "Bearer " + token
        base = backend_url if backend_url is not None else os.environ.get("PELLUCOR_BACKEND_URL", "")
        req = urllib.request.Request(_index_url(f, base), headers=headers, method="GET")
        with _OPENER.open(req, timeout=FETCH_TIMEOUT_S) as resp:
            doc = json.loads(resp.read())
    except Exception as e:
        print(f"[fieldintel] index fetch failed for {f}: {e}", flush=True)
        return stale()
    try:
        with open(path, "w", encoding="utf-8") as out:
            out.write(json.dumps({"_fetched_at": now(), "index": doc}, ensure_ascii=False))
    except Exception:
        pass
    return doc
