// The shift routes of the store server, typed: opening a shift on the lane, cash moved through
// its drawer, its report (X while open) and its close (Z) with the drawer's count.

import { path, type StoreApi } from './api';

export interface OpenedShift {
    shift_id: string;
    opened_at: string;
    currency: string;
}

export type MovementKind = 'paid_in' | 'paid_out' | 'safe_drop';

export interface TenderTotal {
    amount_minor: bigint;
    count: number;
    method: string;
}

export interface ShiftActivity {
    bill_count: number;
    discounts_minor: bigint;
    no_sale_opens: number;
    refund_count: number;
    refunded_cash_minor: bigint;
    tenders: TenderTotal[];
    voided_lines: number;
}

// What the close answers: every term of the drawer's reconciliation.
export interface Reconciliation {
    balanced: boolean;
    cash_sales_minor: bigint;
    declared_minor: bigint;
    expected_minor: bigint;
    opening_float_minor: bigint;
    paid_in_minor: bigint;
    paid_out_minor: bigint;
    refunded_cash_minor: bigint;
    safe_drops_minor: bigint;
    short: boolean;
    variance_minor: bigint;
}

// What the report of a closed shift keeps of it.
export interface StoredReconciliation {
    declared_minor: bigint | null;
    expected_minor: bigint | null;
    variance_minor: bigint | null;
}

export interface ShiftReport {
    activity: ShiftActivity;
    cashier: string;
    closed_at: string | null;
    currency: string;
    kind: 'x' | 'z';
    opened_at: string;
    opening_float_minor?: bigint;
    reconciliation: Reconciliation | StoredReconciliation | null;
    shift_id: string;
}

export function isFullReconciliation(r: ShiftReport['reconciliation']): r is Reconciliation {
    return r !== null && 'balanced' in r;
}

export function openShiftOnLane(
    client: StoreApi,
    lane: { storeCode: string; tillCode: string },
    cashierName: string,
    openingFloatMinor: bigint,
): Promise<OpenedShift> {
    return client.post<OpenedShift>('/v1/shifts', {
        store_code: lane.storeCode,
        till_code: lane.tillCode,
        cashier_name: cashierName,
        opening_float_minor: openingFloatMinor,
    });
}

export function recordMovement(client: StoreApi, shiftId: string, kind: MovementKind, amountMinor: bigint, reason: string | null): Promise<unknown> {
    return client.post(path`/v1/shifts/${shiftId}/movements`, { kind, amount_minor: amountMinor, reason });
}

export function shiftReport(client: StoreApi, shiftId: string): Promise<ShiftReport> {
    return client.get<ShiftReport>(path`/v1/shifts/${shiftId}/report`);
}

export function closeShiftWithCount(client: StoreApi, shiftId: string, declaredMinor: bigint, breakdown: unknown): Promise<ShiftReport> {
    return client.post<ShiftReport>(path`/v1/shifts/${shiftId}/close`, { declared_minor: declaredMinor, breakdown });
}
