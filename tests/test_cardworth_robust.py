"""Odd arguments never crash the host."""

from support import cardlens_fuzz


def test_random_arguments_never_crash():
    r = cardlens_fuzz.run("cardworth")
    assert r.returncode == 0 and r.stdout.startswith("ok"), (r.returncode, r.stdout[-2000:], r.stderr[-3000:])
