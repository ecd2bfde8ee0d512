// A short text asked from code (`const reason = await askText({...})`): null when cancelled. The
// app frame holds the one dialog that answers it (AskHost).

import { signal } from '@preact/signals';
import { useState } from 'preact/hooks';
import { Button } from './Button';
import { Dialog } from './Dialog';
import { Field } from './Field';

export interface Question {
    title: string;
    label: string;
    confirmLabel: string;
    required?: boolean;
    message?: string;
    initial?: string;
    // A text that refuses the answer as typed, or null to take it.
    check?: (text: string) => string | null;
}

interface Asked extends Question {
    answer: (text: string | null) => void;
}

const asked = signal<Asked | null>(null);

export function askText(question: Question): Promise<string | null> {
    asked.value?.answer(null);
    return new Promise((resolve) => {
        asked.value = { ...question, answer: resolve };
    });
}

function AskForm({ question, close }: { question: Asked; close: (text: string | null) => void }) {
    const [text, setText] = useState(question.initial ?? '');
    const [error, setError] = useState<string | null>(null);
    const submit = () => {
        if (question.required && text.trim() === '') {
            setError(`${question.label.toLowerCase()} is needed`);
            return;
        }
        const refused = question.check?.(text) ?? null;
        if (refused) {
            setError(refused);
            return;
        }
        close(text);
    };
    return (
        <Dialog
            title={question.title}
            open
            onClose={() => close(null)}
            actions={
                <>
                    <Button onClick={() => close(null)}>Cancel</Button>
                    <Button kind="primary" onClick={submit}>
                        {question.confirmLabel}
                    </Button>
                </>
            }
        >
            {question.message && <p>{question.message}</p>}
            <Field
                label={question.label}
                value={text}
                onInput={(v) => {
                    setText(v);
                    setError(null);
                }}
                error={error}
                autoFocus
                onKeyDown={(e) => {
                    if (e.key === 'Enter') {
                        e.preventDefault();
                        submit();
                    }
                }}
            />
        </Dialog>
    );
}

export function AskHost() {
    const question = asked.value;
    if (!question) return null;
    const close = (text: string | null) => {
        question.answer(text);
        asked.value = null;
    };
    return <AskForm key={question.title + question.label} question={question} close={close} />;
}
