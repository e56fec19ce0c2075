"""Odd arguments never crash the host."""

from support import cardlens_fuzz


def test_random_arguments_never_crash():
    r = cardlens_fuzz.run("cardlens")
    assert r.returncode == 0 and r.stdout.startswith("ok"), (r.returncode, r.stdout[-2000:], r.stderr[-3000:])


def test_keyword_phrases_may_be_any_iterable_and_may_change_while_read(monkeypatch):
    import service.cardlens as cl
    phrases = list(cl._KW_TEXT)
    monkeypatch.setattr(cl, "_KW_TEXT", tuple(phrases))
    assert cl._kw_from_text("flying") == {"flying"}

    class Shrinking(str):
        # Hashing it (to add it to the answer) empties the phrase list.
        def __hash__(self):
            live.clear()
            return str.__hash__(self)

    live = [Shrinking("flying")] + [f"word{i}" for i in range(50)]
    monkeypatch.setattr(cl, "_KW_TEXT", live)
    assert cl._kw_from_text("flying") == {"flying"}
