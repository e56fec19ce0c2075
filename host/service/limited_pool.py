"""Stand-in for the host's `service.limited_pool`: league pool helpers."""

from collections import Counter


def league_pool_cards(cards):
    """The pool's cards, one catalogue id per copy, from a league_pool event's
    "cards" entry (rows of catalogue id and quantity)."""
    out = []
    for row in cards or ():
        if isinstance(row, dict):
            cid = row.get("catalog_id", row.get("cat_id"))
            qty = row.get("qty", row.get("quantity", 1))
        else:
            cid, qty = row[0], row[1]
        try:
            out.extend([int(cid)] * int(qty))
        except (TypeError, ValueError):
            continue
    return out


def pool_is_draft_of(pool_cards, picks):
    """True when the pool holds exactly the cards picked in that draft
    (basic lands the client adds are not picks, so extra cards are allowed
    only beyond the picks)."""
    if not picks:
        return False
    pool = Counter(int(c) for c in pool_cards)
    drafted = Counter(int(p) for p in picks)
    return all(pool[c] >= n for c, n in drafted.items())
