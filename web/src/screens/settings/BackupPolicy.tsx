// The backup policy: whether the store server takes a backup every night, at which hour of its
// own clock, and how many files the folder keeps. The store's refusals are shown on the field
// they are about.

import { useEffect, useState } from 'preact/hooks';
import { api } from '../../session/connection';
import { session } from '../../session/session';
import { backups, type BackupPolicy } from '../../store/backups';
import { Button } from '../../ui/Button';
import { CheckField, Field } from '../../ui/Field';
import { StoreFormView, useStoreForm, type RefusalRules } from '../../ui/Form';

const REFUSALS: RefusalRules = [
    [/^the hour must be/, 'hour'],
    [/^keep between/, 'keep'],
];

// A whole number as typed ("7", "-1"); null for anything else.
export function wholeNumber(text: string): number | null {
    const t = text.trim();
    return /^-?\d{1,9}$/.test(t) ? Number(t) : null;
}

export function PolicyForm(props: { policy: BackupPolicy; onSaved: (p: BackupPolicy) => void }) {
    const [enabled, setEnabled] = useState(props.policy.enabled);
    const [hour, setHour] = useState(String(props.policy.hour));
    const [keep, setKeep] = useState(String(props.policy.keep));
    const form = useStoreForm(REFUSALS);
    useEffect(() => {
        setEnabled(props.policy.enabled);
        setHour(String(props.policy.hour));
        setKeep(String(props.policy.keep));
    }, [props.policy.enabled, props.policy.hour, props.policy.keep]);

    const save = () => {
        const h = wholeNumber(hour);
        const k = wholeNumber(keep);
        return form.submit(
            { hour: h === null ? 'type the hour as a whole number' : undefined, keep: k === null ? 'type how many as a whole number' : undefined },
            async () => {
                props.onSaved(await backups.savePolicy(api.value!, session.value!.storeCode, { enabled, hour: h!, keep: k! }));
                return 'The backup policy is saved.';
            },
        );
    };

    return (
        <StoreFormView label="Backup policy" form={form} onSubmit={() => void save()}>
            <h2>Backup policy</h2>
            <CheckField label="Take a backup every night" checked={enabled} onChange={setEnabled} />
            <Field label="Hour of the nightly backup" value={hour} onInput={setHour} error={form.error('hour')} inputMode="numeric"
                hint="0 to 23, on the store server's own clock" />
            <Field label="Backups kept" value={keep} onInput={setKeep} error={form.error('keep')} inputMode="numeric"
                hint="the oldest files go when a new backup is taken" />
            <Button kind="primary" type="submit" busy={form.busy}>
                Save policy
            </Button>
        </StoreFormView>
    );
}
