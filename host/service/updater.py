"""Stand-in for the host's `service.updater`: version comparison."""


def _parts(v):
    return [int(p) for p in str(v).strip().split(".")]


def _compare(a, b):
    """Negative when a is older than b, positive when newer, 0 when equal.

    Compares numerically group by group; missing groups count as 0.
    Raises ValueError for text that is not a dotted version.
    """
    pa, pb = _parts(a), _parts(b)
    n = max(len(pa), len(pb))
    pa += [0] * (n - len(pa))
    pb += [0] * (n - len(pb))
    return (pa > pb) - (pa < pb)
