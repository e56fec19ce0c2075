"""Stand-in for the host's `service.limited_pool`: league pool helpers."""

from collections import Counter


def league_pool_cards(cards):
    """The pool's cards, one catalogue id per copy, from a league_pool event's
    "cards" entry: two-element lists [catalogue id, quantity] of integers, in
    log order. Rows of another shape are skipped."""
    out = []
    for row in cards or ():
        if not isinstance(row, (list, tuple)) or len(row) != 2:
            continue
        cid, qty = row
        if not isinstance(cid, int) or not isinstance(qty, int) or qty <= 0:
            continue
        out.extend([cid] * qty)
    return out


def pool_is_draft_of(pool_cards, picks):
    """True when the pool holds every card picked in that draft (basic lands
    the client adds are not picks, so extra cards are allowed)."""
    if not picks:
        return False
    pool = Counter(int(c) for c in pool_cards)
    drafted = Counter(int(p) for p in picks)
    return all(pool[c] >= n for c, n in drafted.items())
