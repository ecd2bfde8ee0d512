// The store's answers the report pages read, as the store writes them: amounts (`*_minor`) and
// quantities (`*_milli`) arrive as bigint, counts as numbers.

export type SalesGrouping = 'day' | 'hour' | 'cashier' | 'till' | 'category';

export interface SalesRow {
    key: string;
    label: string;
    bills: number;
    refunds: number;
    taxable_minor: bigint;
    tax_minor: bigint;
    gross_minor: bigint;
}

export interface SalesReport {
    currency: string;
    from: string;
    to: string;
    by: SalesGrouping;
    rows: SalesRow[];
    bills: number;
    refunds: number;
    taxable_minor: bigint;
    tax_minor: bigint;
    gross_minor: bigint;
}

export interface PaymentRow {
    method: string;
    count: number;
    amount_minor: bigint;
    refunded_minor: bigint;
}

export interface PaymentsReport {
    currency: string;
    from: string;
    to: string;
    rows: PaymentRow[];
    total_minor: bigint;
}

export interface TopItem {
    sku: string;
    name: string;
    qty_milli: bigint;
    gross_minor: bigint;
}

export interface VatLine {
    rate_bps: number;
    taxable_minor: bigint;
    tax_minor: bigint;
}

export interface VatReport {
    currency: string;
    from: string;
    to: string;
    lines: VatLine[];
    taxable_minor: bigint;
    tax_minor: bigint;
    gross_minor: bigint;
    input_purchases_minor: bigint;
    input_expenses_minor: bigint;
    input_total_minor: bigint;
    net_payable_minor: bigint;
}

export interface SupplierPurchases {
    supplier: string;
    deliveries: number;
    received_minor: bigint;
    tax_minor: bigint;
    returned_minor: bigint;
    net_minor: bigint;
}

export interface PurchasesReport {
    currency: string;
    from: string;
    to: string;
    rows: SupplierPurchases[];
    received_minor: bigint;
    returned_minor: bigint;
    tax_minor: bigint;
}

export interface PaymentSplit {
    method: string;
    amount_minor: bigint;
}

export interface TrendPoint {
    day: string;
    sales_minor: bigint;
    transactions: number;
}

export interface LowStockItem {
    sku: string;
    name: string;
    uom: string;
    on_hand_milli: bigint;
}

export interface RecentDocument {
    number: string;
    kind: string;
    gross_minor: bigint;
    issued_at: string;
    fiscal_state: string | null;
}

export interface StoreDashboard {
    currency: string;
    today_sales_minor: bigint;
    today_transactions: number;
    today_average_minor: bigint;
    today_refunds_minor: bigint;
    payment_split: PaymentSplit[];
    trend: TrendPoint[];
    low_stock: LowStockItem[];
    recent: RecentDocument[];
    unfiscalised: number;
}

export interface LaneStatus {
    till_code: string;
    name: string;
    cashier: string | null;
    opened_at: string | null;
    opening_float_minor: bigint | null;
    takings_minor: bigint;
    bills: number;
    unfiscalised: number;
}

export interface PrintLogEntry {
    id: string;
    till_code: string;
    occurred_at: string;
    kind: string;
    document: string | null;
    target: string;
    ok: boolean;
    error: string | null;
}

export interface TillPrinter {
    kind: string;
    target: string;
    paper: string;
    cut: boolean;
    auto_print: boolean;
    app_version: string;
    reported_at: string;
}

export interface TillPrinterRow {
    till_code: string;
    till_name: string;
    active: boolean;
    printer: TillPrinter | null;
}

export interface DocumentListing {
    number: string;
    kind: string;
    issued_at: string;
    taxable_minor: bigint;
    tax_minor: bigint;
    gross_minor: bigint;
    cashier: string | null;
    fiscal_state: string | null;
    authority_ref: string | null;
    failure_reason: string | null;
    held_by_authority: boolean;
    reverses: string | null;
}
