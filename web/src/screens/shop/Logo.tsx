// The store's logo: the picture at the head of its receipts, sent to the store as the file's
// bytes; the store takes a PNG or JPEG up to 512 KB and answers the profile with it. Removing it
// asks first.

import { useState } from 'preact/hooks';
import type { BusinessProfile } from '../../store/bootstrap';
import { DangerButton } from '../../ui/DangerButton';
import { FieldRefusal } from '../../ui/Field';
import { failureText } from '../../ui/load';
import { notify } from '../../ui/notices';
import type { Shop } from '../../section/shop';
import { removeLogo, uploadLogo } from '../../store/shop';

export function LogoSection(props: { shop: Shop; profile: BusinessProfile; onChanged: (profile: BusinessProfile) => void }) {
    const { shop, profile } = props;
    const [problem, setProblem] = useState<string | null>(null);
    const [busy, setBusy] = useState(false);
    const upload = async (file: File) => {
        setBusy(true);
        try {
            const next = await uploadLogo(shop, file);
            setProblem(null);
            notify(`The logo is ${file.name}`, 'success');
            props.onChanged(next);
        } catch (error) {
            setProblem(failureText(error));
        } finally {
            setBusy(false);
        }
    };
    const remove = async () => {
        try {
            const next = await removeLogo(shop);
            setProblem(null);
            notify('The receipts print without a logo', 'success');
            props.onChanged(next);
        } catch (error) {
            setProblem(failureText(error));
        }
    };
    return (
        <section class="backoffice__section logo" aria-labelledby="logo-title">
            <h3 id="logo-title">The logo</h3>
            {profile.logo_data_url ? <img class="logo__image" src={profile.logo_data_url} alt="The store's logo" /> : <p class="note">No logo yet.</p>}
            <div class={`field${problem ? ' field--invalid' : ''}`}>
                <label for="logo-file">Logo</label>
                <input
                    id="logo-file"
                    type="file"
                    accept="image/png,image/jpeg"
                    disabled={busy}
                    aria-invalid={problem ? true : undefined}
                    aria-describedby="logo-message"
                    onChange={(e) => {
                        const input = e.currentTarget as HTMLInputElement;
                        const file = input.files?.[0];
                        input.value = '';
                        if (file) void upload(file);
                    }}
                />
                {problem ? (
                    <FieldRefusal id="logo-message" text={problem} />
                ) : (
                    <p id="logo-message" class="field__hint">
                        a PNG or JPEG picture of at most 512 KB; a receipt is 384 or 576 dots wide
                    </p>
                )}
            </div>
            {profile.logo_data_url && (
                <DangerButton
                    question={{ title: 'Remove logo', message: 'The receipts and the till are left without a logo until another is chosen.', confirmLabel: 'Remove logo' }}
                    onConfirmed={remove}
                >
                    Remove logo
                </DangerButton>
            )}
        </section>
    );
}
