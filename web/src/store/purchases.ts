// Purchases and purchase returns as the store's routes answer them: amounts bigint minor units,
// quantities bigint thousandths of the line's unit.

export type PurchaseStatus = 'draft' | 'received' | 'cancelled';

export interface PurchaseView {
    id: string;
    number: string;
    supplier_ref: string | null;
    supplier_id: string;
    supplier_name: string;
    status: PurchaseStatus;
    ordered_at: string;
    received_at: string | null;
    currency: string;
    taxable_minor: bigint;
    tax_minor: bigint;
    gross_minor: bigint;
    notes: string;
    lines: number;
}

export interface PurchaseLineView {
    line_no: number;
    sku: string;
    description: string;
    qty_milli: bigint;
    uom: string;
    unit_cost_minor: bigint;
    taxable_minor: bigint;
    tax_minor: bigint;
    total_minor: bigint;
}

export interface PurchaseDetail extends PurchaseView {
    items: PurchaseLineView[];
}

export interface SaveLine {
    sku: string;
    qty_milli: bigint;
    unit_cost_minor: bigint;
    tax_minor: bigint;
}

export interface SavePurchase {
    supplier_id: string;
    supplier_ref: string | null;
    notes: string;
    lines: SaveLine[];
}

export interface ReceiveReply {
    already: boolean;
    lines?: number;
    status: 'received';
}

export interface ReturnablePurchaseLine {
    line_no: number;
    sku: string;
    description: string;
    uom: string;
    qty_milli: bigint;
    returned_milli: bigint;
    returnable_milli: bigint;
    unit_cost_minor: bigint;
    taxable_minor: bigint;
    tax_minor: bigint;
    total_minor: bigint;
}

export interface ReturnablePurchase {
    id: string;
    number: string;
    supplier_name: string;
    received_at: string;
    currency: string;
    fully_returned: boolean;
    lines: ReturnablePurchaseLine[];
}

export interface PurchaseReturnRow {
    id: string;
    number: string;
    purchase_id: string;
    purchase_number: string;
    supplier_name: string;
    returned_at: string;
    reason: string;
    currency: string;
    taxable_minor: bigint;
    tax_minor: bigint;
    gross_minor: bigint;
    raised_by: string | null;
    lines: number;
}
