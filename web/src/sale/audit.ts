// An act the signed-in person did by their own right, written to the store's audit log through
// the outbox with the lane and the open shift (the shift's report counts its events). An act a
// second person approved is not written here when the approval recorded it already; one whose
// approval the store records under another action (a bill's discount) names its approver.

import { openShift } from '../session/open_shift';
import { session } from '../session/session';
import type { Json } from '../store/json';
import { outbox } from './queue';

export async function recordAudit(
    action: string,
    subject: string,
    reason: string | null,
    detail?: Record<string, Json>,
    shiftId: string | null = openShift.value?.shift_id ?? null,
    approverId: string | null = null,
): Promise<void> {
    const s = session.value;
    if (!s) return;
    const body: Record<string, Json> = { store_code: s.storeCode, action, subject };
    if (reason !== null) body['reason'] = reason;
    if (detail) body['detail'] = detail;
    if (approverId) body['approver_id'] = approverId;
    if (s.tillCode) body['till_code'] = s.tillCode;
    if (shiftId) body['shift_id'] = shiftId;
    await outbox.enqueue({ kind: 'audit', path: '/v1/audit', body, label: `${action}: ${subject}` });
}
