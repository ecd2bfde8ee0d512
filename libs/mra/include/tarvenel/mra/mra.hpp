#pragma once
// The whole fiscal gateway client.

#include "tarvenel/mra/client.hpp"
#include "tarvenel/mra/einvoice.hpp"
#include "tarvenel/mra/error.hpp"
#include "tarvenel/mra/result.hpp"
#include "tarvenel/mra/types.hpp"
