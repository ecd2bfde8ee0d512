#pragma once
// The catalogue: what every till downloads at start (the feed and the bootstrap), and what the
// back office keeps (items with their barcodes, dated prices, categories, promotion rules and
// the bulk import). Prices are never an item column: every writer goes through set_item_price
// and every reader takes, among the entries in force, the latest start (ties by the later id).
//
// Every area of it, for the tests and benchmarks that use several; the catalogue's own files
// include the header of their area.

#include "catalogue/categories.hpp"
#include "catalogue/feed.hpp"
#include "catalogue/import.hpp"
#include "catalogue/items.hpp"
#include "catalogue/promotions.hpp"
