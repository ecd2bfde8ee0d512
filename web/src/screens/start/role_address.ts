// The address a till in the remote role keeps for its store server, "http://host:port", read from
// what a person typed the way the till's probe reads it: blanks, trailing slashes, the scheme and
// any path go; the port is 8787 unless one is given. Null when the probe would refuse the text
// (the probe's own words say why).

export const STORE_PORT = 8787;

export function shopAddress(typed: string): string | null {
    let text = typed.trim().replace(/\/+$/, '');
    while (text.startsWith('http://')) text = text.slice('http://'.length);
    while (text.startsWith('https://')) text = text.slice('https://'.length);
    if (text === '') return null;
    const slash = text.indexOf('/');
    if (slash >= 0) text = text.slice(0, slash);
    const colon = text.lastIndexOf(':');
    let host = text;
    let port = STORE_PORT;
    if (colon > 0) {
        host = text.slice(0, colon);
        const digits = text.slice(colon + 1);
        if (!/^\+?[0-9]+$/.test(digits)) return null;
        port = Number(digits.replace(/^\+/, ''));
        if (port > 65535) return null;
    }
    return `http://${host}:${port}`;
}
