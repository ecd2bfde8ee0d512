#include "fake_gateway.hpp"
