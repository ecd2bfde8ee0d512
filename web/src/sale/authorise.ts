// An act at the till that needs a right: the signed-in person's own, recorded by the till in the
// audit log, or a second person's approval, which the store records itself under the action of
// the right approved. Where that action is not the act's (a bill's discount is approved under
// `discount_bill`, which the store records as a sign-in), the till records the act as well,
// naming the approver, so the log holds every act under its own action.

import { requestApproval } from '../session/Approval';
import { can } from '../session/session';
import type { Json } from '../store/json';
import { recordAudit } from './audit';

// The action the store records an approval of each right under (the first action that names it).
const APPROVED_AS: Record<string, string> = {
    void_line: 'sale.line_voided',
    void_bill: 'sale.bill_voided',
    price_override: 'sale.price_overridden',
    discount_line: 'sale.discount_applied',
};

export interface Act {
    permission: string;
    action: string; // the audit action the act is recorded under
    title: string; // what the approval dialog calls it ("New price")
    subject: string;
    what?: string; // what the approver reads, when the subject does not say it all
    reason: string | null; // as the cashier gave it; a right that needs one asks the approver
    reasonRequired?: boolean;
    detail?: Record<string, Json>;
}

// True once the act may go ahead, its event on its way to the store.
export async function authorise(act: Act): Promise<boolean> {
    if (can(act.permission)) {
        await recordAudit(act.action, act.subject, act.reason, act.detail);
        return true;
    }
    const approval = await requestApproval({
        permission: act.permission,
        action: act.title,
        reasonRequired: act.reasonRequired ?? false,
        subject: act.subject,
        what: act.what ?? act.subject,
        reason: act.reason ?? undefined,
    });
    if (!approval) return false;
    if (APPROVED_AS[act.permission] !== act.action) {
        await recordAudit(act.action, act.subject, approval.reason, act.detail, undefined, approval.approver_id);
    }
    return true;
}
