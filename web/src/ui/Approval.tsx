// One approval dialog for every act that needs a permission the signed-in person lacks: a second
// person's badge or username and PIN or password, a reason where the store asks for one, and
// POST /v1/auth/elevate. The store writes the act's audit event itself (with the lane and the
// shift named here), so the till writes none of its own.

import { signal } from '@preact/signals';
import { useState } from 'preact/hooks';
import { describePermission, grantableAtTill, REASON_REQUIRED } from '../permissions';
import { api, openShift, session } from '../session';
import { StoreError } from '../store/api';
import { Button } from './Button';
import { Dialog } from './Dialog';
import { Field } from './Field';

export interface ApprovalRequest {
    permission: string;
    action: string; // what is being approved, shown and stored as the event's subject
    reasonRequired?: boolean;
}

export interface Approval {
    approved: boolean;
    approver_id: string;
    approver_name: string;
}

interface Asked extends ApprovalRequest {
    answer: (approval: Approval | null) => void;
}

const asked = signal<Asked | null>(null);

export function requestApproval(request: ApprovalRequest): Promise<Approval | null> {
    asked.value?.answer(null);
    if (!grantableAtTill(request.permission)) return Promise.resolve(null);
    return new Promise((resolve) => {
        asked.value = { ...request, answer: resolve };
    });
}

function ApprovalForm({ request, close }: { request: Asked; close: (a: Approval | null) => void }) {
    const [who, setWho] = useState('');
    const [secret, setSecret] = useState('');
    const [reason, setReason] = useState('');
    const [error, setError] = useState<string | null>(null);
    const [busy, setBusy] = useState(false);
    const needsReason = request.reasonRequired ?? REASON_REQUIRED.has(request.permission);
    const approve = async () => {
        const s = session.value;
        const client = api.value;
        if (!s || !client) return close(null);
        if (needsReason && reason.trim() === '') {
            setError(`approving ${describePermission(request.permission)} requires a reason`);
            return;
        }
        setBusy(true);
        try {
            const body: Record<string, unknown> = {
                store_code: s.storeCode,
                actor_id: s.user.id,
                approver_identifier: who,
                approver_pin: secret,
                permission: request.permission,
                subject: request.action,
            };
            if (reason.trim() !== '') body['reason'] = reason;
            if (s.tillCode) body['till_code'] = s.tillCode;
            const shift = openShift.value;
            if (shift) body['shift_id'] = shift.shift_id;
            close(await client.post<Approval>('/v1/auth/elevate', body));
        } catch (e) {
            setError(e instanceof StoreError ? e.message : String(e));
            setSecret('');
        } finally {
            setBusy(false);
        }
    };
    return (
        <Dialog
            title={`Approval: ${describePermission(request.permission)}`}
            open
            onClose={() => close(null)}
            actions={
                <>
                    <Button onClick={() => close(null)}>Cancel</Button>
                    <Button kind="primary" busy={busy} onClick={() => void approve()}>
                        Approve
                    </Button>
                </>
            }
        >
            <p>{request.action}</p>
            {error && (
                <p class="error" role="alert">
                    {error}
                </p>
            )}
            <Field label="Approver badge or username" value={who} onInput={setWho} autoFocus />
            <Field label="Approver PIN" type="password" value={secret} onInput={setSecret} />
            {needsReason && <Field label="Reason" value={reason} onInput={setReason} />}
        </Dialog>
    );
}

export function ApprovalHost() {
    const request = asked.value;
    if (!request) return null;
    const close = (approval: Approval | null) => {
        request.answer(approval);
        asked.value = null;
    };
    return <ApprovalForm request={request} close={close} />;
}
