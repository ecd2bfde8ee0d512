// A list's search box and filters, each bound to one parameter of the route.

import '../styles/parts.css';
import { setQuery, flag, useQuery } from './query';
import { CheckField, Field, SelectField, type Choice } from '../ui/Field';

export function QuerySearch(props: { name?: string; label: string; hint?: string; autoFocus?: boolean }) {
    const name = props.name ?? 'q';
    const params = useQuery();
    return (
        <Field
            type="search"
            label={props.label}
            hint={props.hint}
            value={params[name] ?? ''}
            autoFocus={props.autoFocus}
            onInput={(value) => setQuery({ [name]: value })}
        />
    );
}

// A choice whose first entry (value "") means "no filter".
export function QuerySelect(props: { name: string; label: string; choices: Choice[] }) {
    const params = useQuery();
    return (
        <SelectField
            label={props.label}
            value={params[props.name] ?? ''}
            choices={props.choices}
            onChange={(value) => setQuery({ [props.name]: value })}
        />
    );
}

// A store day (YYYY-MM-DD, what a date field gives) in one parameter: a period's ends.
export function QueryDate(props: { name: string; label: string; hint?: string }) {
    const params = useQuery();
    return (
        <Field
            type="date"
            label={props.label}
            hint={props.hint}
            value={params[props.name] ?? ''}
            onInput={(value) => setQuery({ [props.name]: value })}
        />
    );
}

export function QueryCheck(props: { name: string; label: string }) {
    const params = useQuery();
    return <CheckField label={props.label} checked={flag(params, props.name)} onChange={(on) => setQuery({ [props.name]: on })} />;
}

export function FilterBar(props: { label: string; children: preact.ComponentChildren }) {
    return (
        <div class="filters" role="search" aria-label={props.label}>
            {props.children}
        </div>
    );
}
