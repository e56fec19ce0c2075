"""service.tracescan: the module's own helpers are globals like any other, so the
code that uses them looks them up on the module when it runs and a host or
a test that rebinds one (`monkeypatch.setattr(module, "_helper", ...)`) is
obeyed."""

import service.tracescan as ts


# --- casting methods: _casting_methods -------------------------------------------

def test_scan_and_free_test_use_the_modules_current_table(monkeypatch):
    table = {"methods": {"with blink": {"method": "blink", "from_library": False}},
             "free": frozenset({"blink"})}
    monkeypatch.setattr(ts, "_casting_methods", lambda: table)
    assert ts.scan_cast_tail(b" With Blink (x)") == ("blink", False)
    assert ts.scan_cast_tail(b" with Flashback") == (None, True)
    assert ts.is_free_effective_cost("blink") is True
    assert ts.is_free_effective_cost("flashback") is False
