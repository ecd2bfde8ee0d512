// A promotion rule: its three kinds and three scopes with their dates; retiring a rule, and
// bringing a retired one back (a save with the rule active).

import { useState } from 'preact/hooks';
import { Button } from '../../ui/Button';
import { DangerButton } from '../../ui/DangerButton';
import { Field, SelectField } from '../../ui/Field';
import { StoreFormView, useStoreForm } from '../../ui/Form';
import { act, useLoad } from '../../ui/load';
import { MoneyInput, PercentInput, WholeInput } from '../../ui/Amounts';
import { notify } from '../../ui/notices';
import { categoryChoices } from '../../section/lookups';
import { loadCategories, retirePromotion, savePromotion } from '../../store/items';
import {
    checkPromotion,
    KINDS,
    PROMOTION_REFUSALS,
    promotionBody,
    promotionDraftOf,
    SCOPES,
    type PromotionDraft,
} from './promotion_draft';
import { refreshTillCatalogue } from '../../section/shop';
import type { RecordFormProps } from '../../section/RecordsPage';
import type { PromotionView } from '../../store/items';

export function PromotionForm(props: RecordFormProps<PromotionView>) {
    const { shop, record: rule } = props;
    const categories = useLoad((signal) => loadCategories(shop, true, signal), []);
    const [d, setD] = useState<PromotionDraft>(() => promotionDraftOf(rule));
    const form = useStoreForm(PROMOTION_REFUSALS);
    const set = (field: keyof PromotionDraft) => (value: string) => {
        form.clear(field);
        setD((now) => ({ ...now, [field]: value }));
    };
    const count = (field: 'percent' | 'amount' | 'buy' | 'pay') => (value: bigint | null, why: string | null) => {
        form.clear(field);
        setD((now) => ({ ...now, [field]: value, unreadable: { ...now.unreadable, [field]: why } }));
    };

    const send = async (active: boolean) => {
        const body = promotionBody(d, active);
        const saved = await savePromotion(shop, rule?.id ?? null, body);
        notify(`${saved.code} saved${saved.live ? ', running today' : ''}`, 'success');
        refreshTillCatalogue(shop);
        props.onDone();
    };
    // A kept rule keeps whether it is retired; bringing it back is its own act.
    const save = () => form.submit(checkPromotion(d), () => send(rule?.active ?? true));
    const retire = async () => {
        if (!rule) return;
        const done = await act(async () => {
            const now = await retirePromotion(shop, rule.id);
            return `${now.code} is retired`;
        });
        if (!done) return;
        refreshTillCatalogue(shop);
        props.onDone();
    };
    const choices = categoryChoices(categories.data ?? [], [{ value: '', label: 'Choose a category' }]);

    return (
        <StoreFormView
            label={rule ? `Promotion ${rule.code}` : 'New promotion'}
            form={form}
            submitLabel="Save promotion"
            onSubmit={() => void save()}
            actions={
                <>
                    {rule &&
                        (rule.active ? (
                            <DangerButton
                                question={{
                                    title: 'Retire promotion',
                                    message: `${rule.name} stops at every till once their catalogue is refreshed.`,
                                    confirmLabel: 'Retire promotion',
                                }}
                                onConfirmed={retire}
                            >
                                Retire promotion
                            </DangerButton>
                        ) : (
                            <Button onClick={() => void form.submit(checkPromotion(d), () => send(true))}>Bring promotion back</Button>
                        ))}
                    <Button kind="quiet" onClick={props.onCancel}>
                        Close
                    </Button>
                </>
            }
        >
            <Field label="Code" mono value={d.code} onInput={set('code')} error={form.error('code')} hint="2 to 12 letters or digits, printed on the receipt" autoFocus />
            <Field label="Name" value={d.name} onInput={set('name')} error={form.error('name')} />
            <SelectField label="Kind" value={d.kind} choices={KINDS} onChange={set('kind')} error={form.error('kind')} />
            {d.kind === 'percent_off' && <PercentInput label="Percent off" value={d.percent} onValue={count('percent')} error={form.error('percent')} />}
            {d.kind === 'amount_off' && (
                <MoneyInput label="Amount off" currency={shop.currency} value={d.amount} onValue={count('amount')} error={form.error('amount')} />
            )}
            {d.kind === 'multibuy' && (
                <>
                    <WholeInput label="Buy" value={d.buy} onValue={count('buy')} error={form.error('buy')} />
                    <WholeInput label="Pay for" value={d.pay} onValue={count('pay')} error={form.error('pay')} />
                </>
            )}
            <SelectField label="On" value={d.scope} choices={SCOPES} onChange={set('scope')} error={form.error('scope')} />
            {d.scope === 'category' && (
                <SelectField label="Category" value={d.category} choices={choices} onChange={set('category')} error={form.error('category')} />
            )}
            {d.scope === 'item' && <Field label="Item SKU" mono value={d.sku} onInput={set('sku')} error={form.error('sku')} />}
            <Field label="Starts on" type="date" value={d.startsOn} onInput={set('startsOn')} error={form.error('startsOn')} hint="empty: from now on" />
            <Field label="Ends on" type="date" value={d.endsOn} onInput={set('endsOn')} error={form.error('endsOn')} hint="the last day it runs; empty: no end" />
        </StoreFormView>
    );
}
