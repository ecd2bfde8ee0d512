#pragma once
// The back office's read side, every area of it: for the tests and benchmarks that read several.
// The reports' own files include the header of their area.

#include "reports/dashboard.hpp"
#include "reports/documents.hpp"
#include "reports/sales.hpp"
#include "reports/vat.hpp"
