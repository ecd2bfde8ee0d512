// The lane's shift as the person signed in meets it: none open (whoever may run a shift opens
// one with the float in the drawer), their own (they sell, move cash, read the X report and
// close it), or someone else's (they may only close it or sign out). The shift names its
// cashier by the name the till sent when it opened, the signed-in person's display name.

import { storeClient as client } from '../session/connection';
import { openShift, type CurrentShift } from '../session/open_shift';
import { can, session, setOpenShift } from '../session/session';
import { path, StoreError } from '../store/api';
import { logQuietly } from '../store/commands';
import {
    closeShiftWithCount,
    isFullReconciliation,
    openShiftOnLane,
    recordMovement,
    shiftReport,
    type MovementKind,
    type ShiftReport,
} from '../store/shifts';
import { recordAudit } from '../sale/audit';
import { laneShift, notOnOwnShift } from '../session/lane_shift';
import { requestApproval } from '../session/Approval';
import { formatMoney } from '../ui/money';
import { breakdownOf, type Count } from './denominations';

export async function fetchOpenShift(): Promise<CurrentShift | null> {
    const s = session.value;
    if (!s?.tillCode) return null;
    const shift = await client().get<CurrentShift | null>(path`/v1/tills/${s.storeCode}/${s.tillCode}/open-shift`);
    setOpenShift(shift);
    return shift;
}

export async function openShiftWithFloat(openingFloatMinor: bigint): Promise<CurrentShift> {
    const s = session.value;
    if (!s?.tillCode) throw new Error('sign in at a lane to open a shift');
    try {
        const opened = await openShiftOnLane(client(), { storeCode: s.storeCode, tillCode: s.tillCode }, s.user.displayName, openingFloatMinor);
        const shift: CurrentShift = {
            shift_id: opened.shift_id,
            cashier_name: s.user.displayName,
            opened_at: opened.opened_at,
            opening_float_minor: openingFloatMinor,
            currency: opened.currency,
        };
        setOpenShift(shift);
        logQuietly('info', 'shift.opened', `lane ${s.tillCode}, float ${formatMoney(openingFloatMinor, opened.currency)}`);
        return shift;
    } catch (error) {
        // Someone opened one meanwhile (another till on the lane): show it as it is now.
        if (error instanceof StoreError && error.kind === 'store') await fetchOpenShift().catch(() => null);
        throw error;
    }
}

export const MOVEMENT_NAMES: Record<MovementKind, string> = { paid_in: 'Paid in', paid_out: 'Paid out', safe_drop: 'Safe drop' };

// Cash in or out of the drawer of the person's own shift. Someone without move_cash asks a
// second person (whose approval the store records); false when that was cancelled.
export async function moveCash(kind: MovementKind, amountMinor: bigint, reason: string | null): Promise<boolean> {
    const shift = laneShift.value;
    if (shift.state !== 'mine') throw new Error(notOnOwnShift() ?? '');
    const subject = `${MOVEMENT_NAMES[kind].toLowerCase()} ${formatMoney(amountMinor, shift.shift.currency)}`;
    if (!can('move_cash')) {
        const approval = await requestApproval({
            permission: 'move_cash',
            action: MOVEMENT_NAMES[kind],
            subject,
            ...(reason !== null ? { reason } : {}),
        });
        if (!approval) return false;
    }
    await recordMovement(client(), shift.shift.shift_id, kind, amountMinor, reason);
    // The store's movement names no person: the log says who moved it by their own right (an
    // approved one is there already). The log takes no event without its reason.
    if (can('move_cash') && reason !== null) await recordAudit('cash.moved', subject, reason, { kind, amount_minor: amountMinor });
    logQuietly('info', 'shift.cash_moved', subject);
    return true;
}

export function readReport(shiftId: string): Promise<ShiftReport> {
    return shiftReport(client(), shiftId);
}

// The Z: the count goes to the store, which reconciles the drawer and closes the shift.
export async function closeShift(shift: CurrentShift, declaredMinor: bigint, counts: readonly Count[] | null): Promise<ShiftReport> {
    const breakdown = counts ? breakdownOf(shift.currency, counts) : null;
    const report = await closeShiftWithCount(client(), shift.shift_id, declaredMinor, breakdown);
    const variance = isFullReconciliation(report.reconciliation) ? report.reconciliation.variance_minor : null;
    await recordAudit('shift.closed', `shift of ${shift.cashier_name}`, null, { declared_minor: declaredMinor, variance_minor: variance }, shift.shift_id);
    if (openShift.value?.shift_id === shift.shift_id) setOpenShift(null);
    logQuietly('info', 'shift.closed', `${shift.cashier_name}: counted ${formatMoney(declaredMinor, shift.currency)}`);
    return report;
}
