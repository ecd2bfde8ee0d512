// A second person's approval for an act the signed-in person may not do alone: their badge or
// username and their PIN or password, a reason where the store requires one, and the store's
// answer (POST /v1/auth/elevate). The store writes the approval's audit event itself, so the
// till writes none. Rights that can never be granted at a till are not offered.
//
//     const approval = await requestApproval({ permission: 'void_line', action: 'Void line' });
//     if (approval) ... // approver_id, approver_name, the reason given

import { signal } from '@preact/signals';
import { useEffect, useState } from 'preact/hooks';
import { describePermission, grantableAtTill, permissionCode, REASON_REQUIRED } from './permissions';
import { api } from './connection';
import { openShift } from './open_shift';
import { session } from './session';
import { StoreError } from '../store/api';
import { logQuietly } from '../store/commands';
import { Button } from '../ui/Button';
import { Dialog } from '../ui/Dialog';
import { Field } from '../ui/Field';
import { notify } from '../ui/notices';
import { errorText } from '../errors';

export interface ApprovalRequest {
    permission: string; // its code ("void_line") or name ("VoidLine")
    action: string; // what is being done, as the dialog's title says it ("Void line")
    reasonRequired?: boolean; // the store's rule for the permission holds in any case
    subject?: string; // what it concerns: a bill number, an item, stored with the approval
    // What is approved as the approver reads it ("Cola 1.5 L, 65.00"): the dialog says it after the
    // action's name; the subject when not given.
    what?: string;
    reason?: string; // the reason already given for the act, offered again in the dialog
    shiftId?: string; // the shift it belongs to; the lane's open shift when not given
}

export interface Approval {
    approved: boolean;
    approver_id: string;
    approver_name: string;
    reason: string | null; // as typed, null when none was asked or given
}

interface Asked extends ApprovalRequest {
    answer: (approval: Approval | null) => void;
}

const asked = signal<Asked | null>(null);

export function requestApproval(request: ApprovalRequest): Promise<Approval | null> {
    const code = permissionCode(request.permission);
    if (!grantableAtTill(code)) {
        notify(`${describePermission(code)} cannot be granted at a till`, 'warning');
        return Promise.resolve(null);
    }
    asked.value?.answer(null);
    return new Promise((resolve) => {
        asked.value = { ...request, permission: code, answer: resolve };
    });
}

export function ApprovalHost() {
    const request = asked.value;
    const [who, setWho] = useState('');
    const [secret, setSecret] = useState('');
    const [reason, setReason] = useState('');
    const [refusal, setRefusal] = useState<string | null>(null);
    const [busy, setBusy] = useState(false);

    useEffect(() => {
        setWho('');
        setSecret('');
        setReason(request?.reason ?? '');
        setRefusal(null);
    }, [request]);

    const close = (approval: Approval | null) => {
        request?.answer(approval);
        asked.value = null;
    };
    const needsReason = request ? (request.reasonRequired ?? false) || REASON_REQUIRED.has(request.permission) : false;

    const approve = async (event?: Event) => {
        event?.preventDefault();
        const s = session.value;
        if (!request || !s || busy) return;
        setBusy(true);
        setRefusal(null);
        const given = reason === '' ? null : reason;
        try {
            const reply = await api.value!.post<Omit<Approval, 'reason'>>('/v1/auth/elevate', {
                store_code: s.storeCode,
                actor_id: s.user.id,
                approver_identifier: who.trim(),
                approver_pin: secret,
                permission: request.permission,
                reason: given,
                subject: request.subject ?? null,
                till_code: s.tillCode,
                shift_id: request.shiftId ?? openShift.value?.shift_id ?? null,
            });
            logQuietly('info', 'approval.granted', `${request.permission} by ${reply.approver_name}`);
            close({ ...reply, reason: given });
        } catch (error) {
            logQuietly('warn', 'approval.refused', `${request.permission}: ${errorText(error)}`);
            if (error instanceof StoreError && error.status === 401) {
                close(null); // the session ended: the till is back at sign-in
                return;
            }
            setRefusal(errorText(error));
            setSecret('');
        } finally {
            setBusy(false);
        }
    };

    return (
        <Dialog
            title={request ? `${request.action}: approval` : ''}
            open={request !== null}
            onClose={() => close(null)}
            actions={
                <>
                    <Button onClick={() => close(null)} disabled={busy}>
                        Cancel
                    </Button>
                    <Button kind="primary" onClick={() => void approve()} busy={busy}>
                        Approve
                    </Button>
                </>
            }
        >
            {request && (
                <form onSubmit={(e) => void approve(e)} noValidate>
                    {(request.what ?? request.subject) && (
                        <p class="approval__what" role="status" aria-label="Approving">
                            {request.action}: {request.what ?? request.subject}
                        </p>
                    )}
                    <p>Someone who may {describePermission(request.permission)} approves this with their own sign-in.</p>
                    <Field label="Approver badge or username" value={who} onInput={setWho} autoFocus mono />
                    <Field label="Approver PIN" type="password" value={secret} onInput={setSecret} hint="or their password" mono />
                    {/* Not "Reason": the approval can open over a dialog that asks its own reason. */}
                    {needsReason && <Field label="Approval reason" value={reason} onInput={setReason} required />}
                    {refusal && (
                        <p class="error" role="alert">
                            {refusal}
                        </p>
                    )}
                    <button type="submit" hidden />
                </form>
            )}
        </Dialog>
    );
}
