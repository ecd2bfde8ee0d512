// Reading and writing the store's JSON without losing money to floating point.
//
// Amounts (`*_minor`, and `cash_rounding_unit`) and quantities (`*_milli`) are read as bigint,
// always, so their type never depends on their size. The fast path is the browser's own parser
// and a walk over what it read: an integer up to 2^53 - 1 comes out of it exactly, so
// BigInt(value) is the value the store sent. Anything the fast path cannot carry exactly (an
// integer of any member beyond 2^53 - 1) sends the text through an exact reader that keeps
// integers as written: money and quantities as bigint, other integers as number when safe and as
// bigint when not. Nothing is rounded on the way in. (A walk rather than a reviver: the
// browser's reviver costs about three times the parse itself on a large catalogue.)

export type Json = null | boolean | number | bigint | string | Json[] | { [key: string]: Json };

export class JsonError extends Error {
    override name = 'JsonError';
}

const EXTRA_MONEY_KEYS = new Set(['cash_rounding_unit']);

export function isExactKey(key: string): boolean {
    return key.endsWith('_minor') || key.endsWith('_milli') || EXTRA_MONEY_KEYS.has(key);
}

// Turns the amounts of a document the browser's parser read into bigint, in place; false when
// a number there could not have come through exactly.
function exactInPlace(value: unknown): boolean {
    if (Array.isArray(value)) {
        for (let i = 0; i < value.length; i++) {
            const element = value[i];
            if (typeof element === 'number') {
                if (Number.isInteger(element) && !Number.isSafeInteger(element)) return false;
            } else if (element !== null && typeof element === 'object' && !exactInPlace(element)) return false;
        }
        return true;
    }
    const object = value as Record<string, unknown>;
    for (const key in object) {
        const member = object[key];
        if (typeof member === 'number') {
            if (isExactKey(key)) {
                if (!Number.isSafeInteger(member)) return false;
                object[key] = BigInt(member);
            } else if (Number.isInteger(member) && !Number.isSafeInteger(member)) return false;
        } else if (member !== null && typeof member === 'object' && !exactInPlace(member)) return false;
    }
    return true;
}

export function parseJson(text: string): Json {
    let value: Json;
    try {
        value = JSON.parse(text) as Json;
    } catch (error) {
        if (error instanceof SyntaxError) throw new JsonError(error.message);
        throw error;
    }
    if (value === null || typeof value !== 'object') {
        return typeof value === 'number' && Number.isInteger(value) && !Number.isSafeInteger(value)
            ? parseJsonExact(text)
            : value;
    }
    return exactInPlace(value) ? value : parseJsonExact(text);
}

// A plain recursive-descent reader of RFC 8259 JSON that keeps each integer's digits.
export function parseJsonExact(text: string): Json {
    let at = 0;
    const fail = (what: string): never => {
        throw new JsonError(`${what} at offset ${at}`);
    };
    const space = () => {
        for (;;) {
            const c = text.charCodeAt(at);
            if (c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0d) at++;
            else return;
        }
    };
    const literal = (word: string, value: Json): Json => {
        if (text.startsWith(word, at)) {
            at += word.length;
            return value;
        }
        return fail('unexpected character');
    };
    const string = (): string => {
        at++; // opening quote
        let out = '';
        let start = at;
        for (;;) {
            if (at >= text.length) fail('unterminated string');
            const c = text.charCodeAt(at);
            if (c === 0x22) {
                out += text.slice(start, at);
                at++;
                return out;
            }
            if (c < 0x20) fail('control character in string');
            if (c !== 0x5c) {
                at++;
                continue;
            }
            out += text.slice(start, at);
            const e = text[at + 1];
            at += 2;
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    const hex = text.slice(at, at + 4);
                    if (!/^[0-9a-fA-F]{4}$/.test(hex)) fail('bad unicode escape');
                    out += String.fromCharCode(parseInt(hex, 16));
                    at += 4;
                    break;
                }
                default:
                    at -= 2;
                    fail('bad escape');
            }
            start = at;
        }
    };
    const NUMBER = /-?(?:0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?/y;
    const number = (key: string): Json => {
        NUMBER.lastIndex = at;
        const m = NUMBER.exec(text);
        if (!m) return fail('bad number');
        at = NUMBER.lastIndex;
        const digits = m[0];
        const integral = m[1] === undefined && m[2] === undefined;
        if (isExactKey(key)) {
            if (!integral) fail(`${key} must be a whole number`);
            return BigInt(digits);
        }
        if (!integral) return Number(digits);
        const value = BigInt(digits);
        return value >= BigInt(Number.MIN_SAFE_INTEGER) && value <= BigInt(Number.MAX_SAFE_INTEGER)
            ? Number(value)
            : value;
    };
    const value = (key: string): Json => {
        space();
        const c = text[at];
        if (c === '{') {
            at++;
            const object: { [key: string]: Json } = {};
            space();
            if (text[at] === '}') {
                at++;
                return object;
            }
            for (;;) {
                space();
                if (text[at] !== '"') fail('expected a member name');
                const name = string();
                space();
                if (text[at] !== ':') fail("expected ':'");
                at++;
                const member = value(name);
                // As JSON.parse does: "__proto__" is a member like any other, not the prototype.
                if (name === '__proto__') {
                    Object.defineProperty(object, name, { value: member, enumerable: true, writable: true, configurable: true });
                } else object[name] = member;
                space();
                if (text[at] === ',') {
                    at++;
                    continue;
                }
                if (text[at] === '}') {
                    at++;
                    return object;
                }
                fail("expected ',' or '}'");
            }
        }
        if (c === '[') {
            at++;
            const array: Json[] = [];
            space();
            if (text[at] === ']') {
                at++;
                return array;
            }
            for (;;) {
                array.push(value(''));
                space();
                if (text[at] === ',') {
                    at++;
                    continue;
                }
                if (text[at] === ']') {
                    at++;
                    return array;
                }
                fail("expected ',' or ']'");
            }
        }
        if (c === '"') return string();
        if (c === 't') return literal('true', true);
        if (c === 'f') return literal('false', false);
        if (c === 'n') return literal('null', null);
        return number(key);
    };
    const result = value('');
    space();
    if (at !== text.length) fail('unexpected text after the value');
    return result;
}

// JSON text of a value; bigint members are written as bare integers.
export function stringifyJson(value: unknown): string {
    const parts: string[] = [];
    const write = (v: unknown): void => {
        if (v === null) parts.push('null');
        else if (typeof v === 'bigint') parts.push(v.toString());
        else if (typeof v === 'number') {
            if (!Number.isFinite(v)) throw new JsonError('a number that JSON cannot hold');
            parts.push(JSON.stringify(v));
        } else if (typeof v === 'string' || typeof v === 'boolean') parts.push(JSON.stringify(v));
        else if (Array.isArray(v)) {
            parts.push('[');
            v.forEach((element, i) => {
                if (i) parts.push(',');
                write(element === undefined ? null : element);
            });
            parts.push(']');
        } else if (typeof v === 'object') {
            parts.push('{');
            let first = true;
            for (const [k, element] of Object.entries(v as Record<string, unknown>)) {
                if (element === undefined) continue;
                if (!first) parts.push(',');
                first = false;
                parts.push(JSON.stringify(k), ':');
                write(element);
            }
            parts.push('}');
        } else throw new JsonError(`${typeof v} cannot be written as JSON`);
    };
    write(value);
    return parts.join('');
}
