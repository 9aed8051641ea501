/*
 * Stub lookup: clears the output element and reports every path absent.
 */
#include "platform/uci/uci_store.h"
namespace uci {
bool lookup(const Context&, std::string_view, Element& out) { out = {}; return false; }
}
