-- wrk: each thread is one till on one keep-alive connection, posting balanced 5-line tax invoices
-- of its own, each with a fresh client reference; thread n (from 1) is till 10 + n with the n-th
-- token of BENCH_TOKENS. The body is the one the pgbench scripts beside this file write.
local threads = 0
function setup(thread)
    threads = threads + 1
    thread:set("index", threads)
end

local BODY = [[{"client_ref": "%s", "store_code": "BEN", "till_code": "%s", "kind": "tax_invoice",
"issued_at": "2026-12-16T08:00:00Z", "fiscal_year": "26", "currency": "MUR",
"shift_id": "0190c0de-0002-7000-8000-0000000000%s",
"lines": [%s],
"tenders": [{"method": "cash", "amount_minor": 17250, "currency": "MUR", "tendered_minor": 20000}],
"taxable_minor": 15000, "tax_minor": 2250, "gross_minor": 17250, "round_off_minor": 0, "payable_minor": 17250,
"fiscal": {"jurisdiction": "MU", "payload": "%s", "payload_hash": "%s"}}]]

-- Line n: item n, one unit at 10.00 * n before 15% VAT.
local LINE = [[{"sku": "BEN-%04d", "description": "Bench item %d", "qty_milli": 1000, "uom": "each",
"unit_price_minor": %d, "taxable_minor": %d, "tax_minor": %d, "gross_minor": %d,
"taxes": [{"component": "VAT", "rate_bps": 1500, "amount_minor": %d}]}]]

-- The fiscal record a till prepares: a few hundred bytes, the same in every script.
PAYLOAD = string.rep("MRA-EBS-PAYLOAD-", 20)

local lines = {}
for n = 1, 5 do
    lines[n] = string.format(LINE, n, n, 1000 * n, 1000 * n, 150 * n, 1150 * n, 150 * n)
end
local LINES = table.concat(lines, ", ")

local function hex(digits)
    local out = {}
    for i = 1, digits do out[i] = string.format("%x", math.random(0, 15)) end
    return table.concat(out)
end

function init(args)
    math.randomseed(os.time() * 100 + index)
    local tokens = {}
    for t in string.gmatch(os.getenv("BENCH_TOKENS"), "[^,]+") do tokens[#tokens + 1] = t end
    till = tostring(10 + index)
    headers = {["Authorization"] = "Bearer " .. tokens[index], ["Content-Type"] = "application/json"}
end

function request()
    local ref = hex(8) .. "-" .. hex(4) .. "-4" .. hex(3) .. "-8" .. hex(3) .. "-" .. hex(12)
    return wrk.format("POST", "/v1/bills", headers, string.format(BODY, ref, till, till, LINES, PAYLOAD, ref))
end
