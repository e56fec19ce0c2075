"""The minimum-build check: fails open, flags only a clear, well-formed minimum."""

import os
import subprocess
import sys
import textwrap

import pytest
from hypothesis import given, settings, strategies as st

import service.buildfloor as bf
import service.branding as branding

CURRENT = branding.__version__  # "1.4.2" unless the environment says otherwise


@pytest.mark.parametrize(
    "config, minimum",
    [
        (None, ""),
        ({}, ""),
        ({"min_client_version": " 2.0.1 "}, "2.0.1"),
        ({"min_client_version": 2}, ""),  # a whole number is not a version
        ({"min_client_version": 1.5}, "1.5"),  # its text form is
        ({"min_client_version": "2.0-beta", "update_min_supported_version": "1.4.0"}, "1.4.0"),
        ({"min_client_version": "1.2", "update_min_supported_version": "1.10.3"}, "1.10.3"),
        ({"min_client_version": "1.10", "update_min_supported_version": "1.9.9"}, "1.10"),
        # ranked equal: the first key's text wins
        ({"min_client_version": "1.4", "update_min_supported_version": "1.4.0"}, "1.4"),
        ({"min_client_version": "", "update_min_supported_version": False}, ""),
        ({"min_client_version": "1..2"}, ""),
        ({"min_client_version": "v1.2"}, ""),
        ({"min_client_version": "1.2\n"}, "1.2"),  # stripped before the test
    ],
)
def test_required_version(config, minimum):
    assert bf.required_version(config) == minimum
    assert bf.required_version(config=config) == minimum


@pytest.mark.parametrize(
    "config, current, outdated",
    [
        (None, "", False),
        ({"min_client_version": "2.0.1"}, "", True),  # running build 1.4.2
        ({"min_client_version": "1.4.2"}, "", False),  # equal is not outdated
        ({"min_client_version": "1.4.3"}, "1.4.3", False),
        ({"min_client_version": "1.4.3"}, "1.4.2", True),
        ({"min_client_version": "1.0"}, "0.9", True),
        ({"min_client_version": "1.0"}, "not-a-version", False),  # comparison fails: open
        ({"min_client_version": "nonsense"}, "0.1", False),
    ],
)
def test_is_outdated(config, current, outdated):
    assert bf.is_outdated(config, current) is outdated
    assert bf.is_outdated(config=config, current=current) is outdated


def test_status_shape_and_order():
    st_ = bf.status({"update_min_supported_version": "9.0"})
    assert list(st_) == ["outdated", "current", "minimum"]
    assert st_ == {"outdated": True, "current": CURRENT, "minimum": "9.0"}
    assert bf.status(None) == {"outdated": False, "current": CURRENT, "minimum": ""}


def test_compare_is_looked_up_and_its_errors_pass_in_required_version(monkeypatch):
    def broken(a, b):
        raise RuntimeError("boom")

    monkeypatch.setattr(bf, "_compare", broken)
    # One well-formed key never needs a comparison...
    assert bf.required_version({"min_client_version": "1.0"}) == "1.0"
    # ...two do, and that error is the caller's.
    with pytest.raises(RuntimeError):
        bf.required_version({"min_client_version": "1.0", "update_min_supported_version": "2.0"})


def test_keyboard_interrupt_is_not_swallowed(monkeypatch):
    calls = []

    def cmp(a, b):
        calls.append((a, b))
        raise KeyboardInterrupt

    monkeypatch.setattr(bf, "_compare", cmp)
    with pytest.raises(KeyboardInterrupt):
        bf.is_outdated({"min_client_version": "1.0"}, "0.5")


def test_config_that_is_not_a_mapping_raises():
    with pytest.raises(AttributeError):
        bf.required_version(["min_client_version"])


@pytest.mark.parametrize("config", [{"minimum_version": "99.0"}, {"min_supported_version": "99.0"},
                                    {"MIN_CLIENT_VERSION": "99.0"}, {"update_min_supported_version ": "99.0"}])
def test_only_the_two_minimum_keys_count(config):
    assert bf.required_version(config) == ""
    assert bf.is_outdated(config) is False


@pytest.mark.parametrize("config, outdated, minimum", [
    ({"min_client_version": "99.0"}, True, "99.0"),
    ({"update_min_supported_version": CURRENT}, False, CURRENT),
    ({"min_client_version": "0.1"}, False, "0.1"),
])
def test_status_measures_the_running_build(config, outdated, minimum):
    assert bf.status(config) == {"outdated": outdated, "current": CURRENT, "minimum": minimum}
    assert bf.is_outdated(config) is outdated


@pytest.mark.parametrize("missing", ["service.branding", "service.updater"])
def test_load_fails_without_host_name(tmp_path, missing):
    # A host whose module lacks the bound name: the import must fail.
    fake = tmp_path / "service"
    fake.mkdir()
    (fake / (missing.split(".")[1] + ".py")).write_text("# nothing here\n")
    code = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {str(tmp_path)!r})
        sys.path.append({os.path.join(os.path.dirname(__file__), '..', 'host')!r})
        try:
            import service.buildfloor
        except ImportError as e:
            print("ImportError", e)
        else:
            print("loaded")
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.stdout.startswith("ImportError"), out.stdout + out.stderr


_values = st.one_of(
    st.none(), st.booleans(), st.integers(), st.floats(allow_nan=True),
    st.text(max_size=20), st.from_regex(r"\A\s*\d{1,3}(\.\d{1,3}){0,3}\s*\Z"),
    st.lists(st.integers(), max_size=3), st.binary(max_size=8),
)


@settings(max_examples=300, deadline=None)
@given(a=_values, b=_values, current=st.one_of(st.text(max_size=12), st.none(), st.integers()))
def test_random_configs_never_crash(a, b, current):
    cfg = {"min_client_version": a, "update_min_supported_version": b}
    minimum = bf.required_version(cfg)
    assert isinstance(minimum, str)
    assert minimum == "" or bf._VERSION_RE.match(minimum)
    assert isinstance(bf.is_outdated(cfg, current), bool)
    assert bf.status(cfg)["minimum"] == minimum
