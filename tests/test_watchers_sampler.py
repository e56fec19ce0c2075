"""Tournament sampler: the window of lines copied after a joined tournament
state, its size cap, line endings and silent switch-off."""

import os

import pytest
from hypothesis import given, settings, strategies as st

import service.paths
from service import watchers
from standin import textlog_lines as tl

NAME = "tournament_samples.log"
ARM = tl.tournament_state("Joined")


@pytest.fixture
def sample(tmp_path):
    return tmp_path / NAME


@pytest.fixture
def sampler(sample):
    return watchers.TournamentSampler(str(sample))


def read_lines(path):
    with open(path, encoding="utf-8", newline="") as f:
        text = f.read()
    assert text.endswith(os.linesep)
    return text.split(os.linesep)[:-1]


# ---- where the file goes ------------------------------------------------------

def test_constants():
    assert watchers.TournamentSampler.MAX_BYTES == 2000000
    assert watchers.TournamentSampler.TAIL_LINES == 25


def test_default_path_in_config_dir(monkeypatch, tmp_path):
    monkeypatch.setattr(service.paths, "_user_config_dir", lambda: str(tmp_path / "cfg"))
    s = watchers.TournamentSampler()
    assert s._path == os.path.join(str(tmp_path / "cfg"), NAME)
    assert (s._tail_left, s._disabled) == (0, False)
    assert watchers.TournamentSampler("")._path == s._path


def _boom():
    raise PermissionError("no appdata")


@pytest.mark.parametrize("how", ["raises", "missing", "not_a_str"])
def test_default_path_falls_back_to_bare_name(monkeypatch, how):
    if how == "raises":
        monkeypatch.setattr(service.paths, "_user_config_dir", _boom)
    elif how == "missing":
        monkeypatch.delattr(service.paths, "_user_config_dir")
    else:
        monkeypatch.setattr(service.paths, "_user_config_dir", lambda: None)
    assert watchers.TournamentSampler()._path == NAME


def test_config_dir_looked_up_per_instance(monkeypatch, tmp_path):
    monkeypatch.setattr(service.paths, "_user_config_dir", lambda: str(tmp_path / "a"))
    a = watchers.TournamentSampler()
    monkeypatch.setattr(service.paths, "_user_config_dir", lambda: str(tmp_path / "b"))
    assert watchers.TournamentSampler()._path != a._path


def test_explicit_path_used_unchanged(tmp_path):
    p = str(tmp_path / "x" / ".." / "custom.log")
    assert watchers.TournamentSampler(p)._path == p
    assert watchers.TournamentSampler(tmp_path / "y.log")._path == str(tmp_path / "y.log")
    with pytest.raises(TypeError):
        watchers.TournamentSampler(42)


# ---- the window ---------------------------------------------------------------

def test_arming_line_and_next_25(sampler, sample):
    sampler.feed(tl.plain("before"))
    assert not sample.exists()
    after = [tl.plain(f"line {i}") for i in range(30)]
    for line in [ARM] + after:
        sampler.feed(line)
    assert read_lines(sample) == [">>> " + ARM] + after[:25]
    assert sampler._tail_left == 0


@pytest.mark.parametrize("line, arms", [
    (tl.tournament_state("Joined"), True),
    (tl.tournament_state("NotJoined"), False),
    (tl.tournament_state("Joined") + " was NotJoined", False),
    ("Tournament 1 JoinedAndPlaying", True),
    ("tournament joined", False),
    ("Joined the queue", False),
    ("Tournament listed", False),
])
def test_what_arms(sampler, sample, line, arms):
    sampler.feed(line)
    assert sample.exists() is arms
    assert sampler._tail_left == (25 if arms else 0)


def test_rearm_inside_window(sampler, sample):
    lines = [ARM] + [f"a{i}" for i in range(10)] + [ARM] + [f"b{i}" for i in range(40)]
    for line in lines:
        sampler.feed(line)
    got = read_lines(sample)
    assert got == [">>> " + ARM] + [f"a{i}" for i in range(10)] + [">>> " + ARM] + [f"b{i}" for i in range(25)]


@pytest.mark.parametrize("ending", ["", "\n", "\r\n", "\r", "\r\r\n", "\n\n"])
def test_one_line_break_whatever_the_ending(sampler, sample, ending):
    sampler.feed(ARM + ending)
    sampler.feed("next" + ending)
    assert sample.read_bytes() == (">>> " + ARM + os.linesep + "next" + os.linesep).encode()


def test_unencodable_characters_replaced(sampler, sample):
    sampler.feed(ARM)
    sampler.feed("bad \udcff here \u00e9")
    assert read_lines(sample)[1] == "bad ? here \u00e9"
    assert not sampler._disabled


def test_appends_to_existing_file(sampler, sample):
    sample.write_text("old\n", encoding="utf-8")
    sampler.feed(ARM)
    assert sample.read_text(encoding="utf-8").startswith("old\n>>> ")


# ---- cap and switch-off ---------------------------------------------------------

@pytest.mark.parametrize("size, written", [(2_000_000, True), (2_000_001, False)])
def test_size_cap(sampler, sample, size, written):
    sample.write_bytes(b"x" * size)
    sampler.feed(ARM)
    assert sampler._disabled is not written
    assert sample.stat().st_size == size + (len(">>> " + ARM) + len(os.linesep) if written else 0)
    # Once disabled, later lines are dropped for good.
    sample.write_bytes(b"")
    sampler.feed(ARM)
    assert (sample.stat().st_size > 0) is written


def test_cap_overshoots_by_one_line(sampler, sample):
    sample.write_bytes(b"x" * 1_999_995)
    for line in [ARM, "lost", "lost too"]:
        sampler.feed(line)
    assert sampler._disabled
    assert sample.stat().st_size == 1_999_995 + len(">>> " + ARM) + len(os.linesep)


def test_missing_directory_disables(tmp_path):
    s = watchers.TournamentSampler(str(tmp_path / "no" / "such" / NAME))
    s.feed(ARM)
    assert s._disabled
    assert s._tail_left == 25
    s.feed(ARM)
    s.feed("x")
    assert not (tmp_path / "no").exists()
    assert s._tail_left == 25  # disabled: no longer even counts


def test_directory_as_path_disables(tmp_path):
    s = watchers.TournamentSampler(str(tmp_path))
    s._write("x")
    assert s._disabled


def test_write_error_never_escapes_or_prints(monkeypatch, sampler, sample, capsys):
    import builtins

    def broken_open(*a, **k):
        raise OSError("disk full")

    monkeypatch.setattr(builtins, "open", broken_open)
    sampler.feed(ARM)
    monkeypatch.undo()
    assert sampler._disabled and not sample.exists()
    assert capsys.readouterr() == ("", "")


def test_new_instance_starts_enabled(sample):
    a = watchers.TournamentSampler(str(sample))
    a._disabled = True
    a.feed(ARM)
    assert not sample.exists()
    watchers.TournamentSampler(str(sample)).feed(ARM)
    assert sample.exists()


def test_write_direct(sampler, sample):
    sampler._write("plain\r\n")
    assert read_lines(sample) == ["plain"]
    assert sampler._tail_left == 0


# ---- bad input ------------------------------------------------------------------

@pytest.mark.parametrize("bad", [None, 7, b"Tournament Joined", ["Tournament Joined"], "", "\x00",
                                 "Tournament Joined " + "q" * 1_500_000])
def test_bad_input_never_raises(sampler, bad):
    sampler.feed(ARM)
    assert sampler.feed(bad) is None
    assert sampler._write(bad) is None
    assert not sampler._disabled


@settings(max_examples=80, deadline=None)
@given(st.lists(st.one_of(st.text(max_size=40), st.sampled_from([ARM, "NotJoined Tournament"]),
                          st.none(), st.integers(), st.binary(max_size=8)), max_size=40))
def test_property_feed_never_raises(tmp_path_factory, lines):
    path = tmp_path_factory.mktemp("s") / NAME
    s = watchers.TournamentSampler(str(path))
    for line in lines:
        assert s.feed(line) is None
    assert not s._disabled
    if path.exists():
        # One sample line per line fed inside a window (embedded breaks aside).
        assert path.read_text(encoding="utf-8").startswith(">>> ")
