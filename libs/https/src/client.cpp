#include "tarvenel/https/client.hpp"
