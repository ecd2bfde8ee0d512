#include "tarvenel/discovery/announce.hpp"

namespace tarvenel::discovery {

void announce_shop() {}

}  // namespace tarvenel::discovery
