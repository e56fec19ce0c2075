"""Strict comparison of decoded JSON values: `==` takes 1 == 1.0 == True and
ignores dict order; this check does not."""


def same_value(a, b):
    """Equal values of the same types, dicts with the same key order, floats
    with the same repr (so -0.0, inf and nan are told apart and match).
    Walks with its own stack: payloads may nest thousands deep."""
    todo = [(a, b)]
    while todo:
        x, y = todo.pop()
        if type(x) is not type(y):
            return False
        if isinstance(x, dict):
            if list(x) != list(y):
                return False
            todo.extend((x[k], y[k]) for k in x)
        elif isinstance(x, list):
            if len(x) != len(y):
                return False
            todo.extend(zip(x, y))
        elif isinstance(x, float):
            if repr(x) != repr(y):
                return False
        elif x != y:
            return False
    return True
