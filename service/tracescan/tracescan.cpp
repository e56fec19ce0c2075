// service.tracescan: patterns and decoders of MTGO's binary game log and text log.
#include "tracescan.hpp"

NB_MODULE(tracescan, m) {
    svc::set_this_module(m);
    // Host binding first: without it the module is unusable.
    svc::bind_name(m, "service.paths", "MTGO_TEXT_LOG_GLOB");
    tracescan::init_binary(m);
    tracescan::init_textlog(m);
    tracescan::init_casting(m);
}
