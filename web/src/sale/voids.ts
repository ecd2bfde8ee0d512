// Taking something off a bill being rung up: a line removed or its quantity lowered (void_line),
// the whole basket cancelled (void_bill). A cashier who holds the permission gives a reason and
// the till records the audit event (with its lane and shift, so the shift's report counts it);
// one who does not asks a second person, whose approval the store records as that event itself.

import { can, session } from '../session/session';
import type { Json } from '../store/json';
import { askText } from '../ui/Ask';
import { authorise } from './authorise';

const ACTIONS = { void_line: 'sale.line_voided', void_bill: 'sale.bill_voided' } as const;

export type VoidPermission = keyof typeof ACTIONS;

// True when the void may go ahead (and its event is on its way to the store). `what` is what the
// approver or the cashier is shown: the item and its amount.
export async function authoriseVoid(
    permission: VoidPermission,
    subject: string,
    detail: Record<string, Json>,
    what: string = subject,
): Promise<boolean> {
    if (!session.value) return false;
    const title = permission === 'void_line' ? 'Void line' : 'Cancel sale';
    let reason: string | null = null;
    if (can(permission)) {
        reason = await askText({
            title,
            message: what,
            label: 'Reason',
            confirmLabel: permission === 'void_line' ? 'Void' : 'Cancel the sale',
            required: true,
        });
        if (reason === null) return false;
    }
    return authorise({ permission, action: ACTIONS[permission], title, subject, what, reason, reasonRequired: true, detail });
}
