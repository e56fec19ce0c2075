"""Stand-in for the host's limited card data: real card data in Scryfall's
(or MTGJSON's) shape turned into the MTGO client's card shape, and the
arguments the host passes to ``service.cardlens.extract``.

The client's rules text wraps reminder text between "@i(" and ")@i", writes
dashes as "@-", carries keyword tags such as "FLYING", and describes a card's
types by letters (C creature, A artifact, E enchantment, I instant, S
sorcery, P planeswalker, L land, then G for legendary).
"""

import json
import re

_TYPE_LETTERS = (("Creature", "C"), ("Artifact", "A"), ("Enchantment", "E"), ("Instant", "I"),
                 ("Sorcery", "S"), ("Planeswalker", "P"), ("Land", "L"))

# Real plurals of creature types that a regular "s"/"es" misses; the host
# lists them in the set's vocabulary so the tribal pattern sees them.
IRREGULAR_PLURALS = {
    "ally": "allies", "army": "armies", "child": "children", "dwarf": "dwarves", "elf": "elves",
    "fox": "foxes", "fungus": "fungi", "harpy": "harpies", "mercenary": "mercenaries", "mouse": "mice",
    "ox": "oxen", "sphinx": "sphinxes", "spy": "spies", "werewolf": "werewolves", "wolf": "wolves",
}


def _front(card):
    faces = card.get("card_faces") or []
    return faces[0] if faces and isinstance(faces[0], dict) else card


def _face_text(face):
    return face.get("oracle_text") or ""


def client_text(oracle_text):
    """Scryfall's oracle text in the client's markup."""
    text = re.sub(r"\(([^()]*)\)", lambda m: "@i(" + m.group(1) + ")@i", oracle_text or "")
    return text.replace("\u2014", "@-")


def type_letters(type_line):
    front = (type_line or "").split(" // ")[0]
    main = front.split(" \u2014 ")[0]
    letters = "".join(l for word, l in _TYPE_LETTERS if word in main.split())
    if "Legendary" in main.split():
        letters += "G"
    return letters


def subtypes_of(type_line):
    front = (type_line or "").split(" // ")[0]
    if " \u2014 " not in front:
        return []
    return front.split(" \u2014 ", 1)[1].split()


def _number(v):
    if isinstance(v, (int, float)):
        return v
    if isinstance(v, str) and re.fullmatch(r"-?\d+", v):
        return int(v)
    return None


def keyword_tags(keywords):
    return [k.upper().replace(" ", "_") for k in keywords or ()]


def colour_string(colors):
    return "".join(c for c in "WUBRG" if c in (colors or ()))


def rarity_letter(rarity):
    return {"common": "C", "uncommon": "U", "rare": "R", "mythic": "M"}.get((rarity or "").lower(), "")


def client_card(card):
    """One card in the client's shape: name, text, types, subtypes, power,
    toughness, flags, cmc, prepared, colors, rarity."""
    front = _front(card)
    type_line = front.get("type_line") or card.get("type_line") or ""
    prepared = None
    faces = card.get("card_faces") or []
    if card.get("layout") == "adventure" and len(faces) > 1:
        spell = faces[1]
        prepared = {"name": spell.get("name") or "", "text": client_text(_face_text(spell)),
                    "types": type_letters(spell.get("type_line")), "cmc": 0}
    colors = card.get("colors")
    if colors is None:
        colors = front.get("colors")
    return {
        "name": card.get("name") or "",
        "text": client_text(_face_text(front) if faces else card.get("oracle_text")),
        "types": type_letters(type_line),
        "subtypes": subtypes_of(type_line),
        "power": _number(front.get("power", card.get("power"))),
        "toughness": _number(front.get("toughness", card.get("toughness"))),
        "flags": keyword_tags(card.get("keywords")),
        "cmc": int(card.get("cmc") or 0),
        "prepared": prepared,
        "colors": colour_string(colors),
        "rarity": rarity_letter(card.get("rarity")),
    }


def load_cards(path):
    """The distinct cards of a Scryfall card file (a list, or an object with
    "data" or "cards"), first printing of each name, in the client's shape."""
    with open(path, encoding="utf-8") as fh:
        doc = json.load(fh)
    if isinstance(doc, dict):
        doc = doc.get("data") or doc.get("cards") or []
    out, seen = [], set()
    for card in doc:
        if not isinstance(card, dict) or card.get("name") in seen:
            continue
        seen.add(card.get("name"))
        out.append(client_card(card))
    return out


def vocabulary(cards):
    """The set's creature types, with the irregular plurals of those that
    have one, for ``tribe_regex``."""
    words = set()
    for c in cards:
        if "C" in c["types"]:
            words.update(c["subtypes"])
    for w in list(words):
        p = IRREGULAR_PLURALS.get(w.lower())
        if p:
            words.add(p)
    return sorted(words)


def extract_args(card):
    """The keyword arguments of ``extract`` for one client card."""
    return dict(types=card["types"], subtypes=card["subtypes"], power=card["power"],
                toughness=card["toughness"], flags=card["flags"], cmc=card["cmc"],
                prepared=card["prepared"])
