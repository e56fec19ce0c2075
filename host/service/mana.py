"""Stand-in for the host's `service.mana`: the coloured pips of a mana cost."""

import re

_SYMBOL_RE = re.compile(r"\{([^{}]*)\}")

# Costs read before, as the host's mana reader keeps them: a deck's few dozen
# costs are asked for many times per request. Pips are immutable pairs, so
# each answer is a new list of the same pairs. Bounded against odd callers.
_MEMO_MAX = 1 << 14
_memo = {}


def mana_pips(cost):
    """One (options, generic) pair per coloured pip of `cost`, in cost order:
    `options` is the frozenset of colour letters that can pay the pip, and
    `generic` is True when the pip can be paid without those colours (a
    Phyrexian pip, or a hybrid pip with a generic half). An empty list for a
    cost without coloured pips or one that is not a string."""
    if type(cost) is str:
        pips = _memo.get(cost)
        if pips is None:
            pips = _read_pips(cost)
            if len(_memo) >= _MEMO_MAX:
                _memo.clear()
            _memo[cost] = pips
        return list(pips)
    if not isinstance(cost, str):
        return []
    return list(_read_pips(cost))


def _read_pips(cost):
    pips = []
    for symbol in _SYMBOL_RE.findall(cost.upper()):
        parts = symbol.split("/")
        options = frozenset(p for p in parts if p in ("W", "U", "B", "R", "G"))
        if not options:
            continue  # generic, X, colourless, snow
        generic = "P" in parts or any(p.isdigit() for p in parts)
        pips.append((options, generic))
    return tuple(pips)


def pips_or_colors(mana_cost, colors):
    """The coloured pips of `mana_cost` (as `mana_pips` gives them); a cost
    without coloured symbols falls back to one plain pip per colour letter
    of `colors`."""
    # mana_pips' memo read inline: deck building asks this once per card.
    pips = _memo.get(mana_cost) if type(mana_cost) is str else None
    if pips is None:
        pips = mana_pips(mana_cost)
    if pips:
        return list(pips)
    return [(frozenset((c,)), False) for c in (colors or "") if c in "WUBRG"]


_SETS = (set, frozenset)


def castable_in(pips, colours):
    """True when every pip that needs a coloured source has one of its
    letters among `colours`."""
    # Asked for every card of a pool under every colour pair: the common
    # case (frozenset options from mana_pips) takes no isinstance call.
    for opts, generic in pips or ():
        if not generic:
            if type(opts) is not frozenset and not isinstance(opts, _SETS):
                opts = set(opts)
            if opts.isdisjoint(colours):
                return False
    return True
