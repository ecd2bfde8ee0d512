// The business profile: what the shop says about itself on its receipts (names, address,
// contact, tagline, footer lines, the conditions of sale) and which blocks a receipt prints,
// beside a live preview of a receipt drawn from it; and the logo. Saved, the till takes the
// profile at once, so its next receipt is printed with it.

import { useMemo, useState } from 'preact/hooks';
import { refreshBootstrap } from '../../catalogue/catalogue';
import type { BusinessProfile } from '../../store/bootstrap';
import { CheckField, Field, TextAreaField } from '../../ui/Field';
import { StoreFormView, useStoreForm, type RefusalRules } from '../../ui/Form';
import { useLoad } from '../../ui/load';
import { notify } from '../../ui/notices';
import { useSettled } from '../../section/query';
import { Refusal } from '../../ui/StoreTable';
import type { Shop } from '../../section/shop';
import { LogoSection } from './Logo';
import { ReceiptPreview } from './Preview';
import { draftOf, LAYOUT_SWITCHES, LINE_LIMIT, MOST_LINES, previewProfile, profileBody, type ProfileDraft } from './profile_draft';
import { SettingsFrame } from './Tabs';
import { loadProfile, saveProfile } from '../../store/shop';

const REFUSALS: RefusalRules = [
    [/^the store needs a name$/, 'storeName'],
    [/^the registered company name is required$/, 'legalName'],
    [/is not an email address$/, 'email'],
];

type TextKey = Exclude<keyof ProfileDraft, 'layout'>;

const TEXTS: { key: TextKey; label: string; hint?: string; type?: 'email' | 'url' | 'tel' }[] = [
    { key: 'storeName', label: 'Store name' },
    { key: 'legalName', label: 'Registered company name', hint: 'as the revenue authority knows it' },
    { key: 'tradeName', label: 'Trading name', hint: 'left empty, the store name' },
    { key: 'line1', label: 'Address line 1' },
    { key: 'line2', label: 'Address line 2' },
    { key: 'city', label: 'City' },
    { key: 'postcode', label: 'Postcode' },
    { key: 'phone', label: 'Phone', type: 'tel' },
    { key: 'email', label: 'Email', type: 'email' },
    { key: 'website', label: 'Website', type: 'url' },
    { key: 'tagline', label: 'Tagline', hint: 'under the name on the receipt' },
];

const LINES_HINT = `one a line; the receipt keeps ${MOST_LINES} lines of ${LINE_LIMIT} characters at most`;

function ProfileForm(props: { shop: Shop; kept: BusinessProfile; onSaved: (profile: BusinessProfile) => void }) {
    const { shop, kept } = props;
    const [d, setD] = useState<ProfileDraft>(() => draftOf(kept));
    const form = useStoreForm(REFUSALS);
    const text = (key: TextKey) => form.edits(key, (value: string) => setD((now) => ({ ...now, [key]: value })));
    const settled = useSettled(d, 150);
    const preview = useMemo(() => previewProfile(kept, settled), [kept, settled]);
    const save = () =>
        form.submit({}, async () => {
            const saved = await saveProfile(shop, profileBody(d));
            notify('The business profile is saved; the next receipt prints with it', 'success');
            props.onSaved(saved);
        });
    return (
        <div class="profile">
            <StoreFormView label="Business profile" form={form} submitLabel="Save profile" onSubmit={() => void save()}>
                {TEXTS.map((t) => (
                    <Field key={t.key} label={t.label} type={t.type} value={d[t.key]} onInput={text(t.key)} error={form.error(t.key)} hint={t.hint} />
                ))}
                <TextAreaField label="Footer lines" value={d.footer} onInput={text('footer')} hint={LINES_HINT} rows={3} />
                <TextAreaField label="Conditions of sale" value={d.terms} onInput={text('terms')} hint={LINES_HINT} rows={3} />
                <fieldset class="profile__switches">
                    <legend>What the receipt prints</legend>
                    {LAYOUT_SWITCHES.map((s) => (
                        <CheckField
                            key={s.key}
                            label={s.label}
                            checked={d.layout[s.key]}
                            onChange={(on) => setD((now) => ({ ...now, layout: { ...now.layout, [s.key]: on } }))}
                        />
                    ))}
                </fieldset>
            </StoreFormView>
            <ReceiptPreview profile={preview} currency={shop.currency} />
        </div>
    );
}

function ProfilePage(props: { shop: Shop }) {
    const { shop } = props;
    const loaded = useLoad((signal) => loadProfile(shop, signal), []);
    const [kept, setKept] = useState<BusinessProfile | null>(null);
    // A save starts the form again from what the store kept; a new logo leaves the texts being
    // edited as they are.
    const [saves, setSaves] = useState(0);
    const profile = kept ?? loaded.data;
    if (!profile) return loaded.error ? <Refusal text={loaded.error} /> : <p class="note">Loading…</p>;
    // What the store now holds is the till's profile too.
    const changed = (next: BusinessProfile) => {
        setKept(next);
        void refreshBootstrap(shop.storeCode);
    };
    return (
        <>
            <ProfileForm
                key={saves}
                shop={shop}
                kept={profile}
                onSaved={(next) => {
                    setSaves((n) => n + 1);
                    changed(next);
                }}
            />
            <LogoSection shop={shop} profile={profile} onChanged={changed} />
        </>
    );
}

export function ProfileScreen() {
    return <SettingsFrame tab="store-settings">{(shop) => <ProfilePage shop={shop} />}</SettingsFrame>;
}
