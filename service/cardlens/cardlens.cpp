// service.cardlens: the limited card model's reading of a card: normalised
// rules text, trait records, the tribal vocabulary pattern, set themes.
#include "cardlens.hpp"

NB_MODULE(cardlens, m) {
    svc::set_this_module(m);
    cardlens::init_text(m);
    cardlens::init_tribe(m);
    cardlens::init_extract(m);
    cardlens::init_themes(m);
}
