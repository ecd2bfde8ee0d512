// The store's search folding: the same letters replaced as the store replaces them, then Unicode
// lower case, so a search typed at the till finds what the store's own lists find.

const REPLACEMENTS: [string, string][] = [
    ['A', 'ÀÁÂÃÄÅĀĂĄ'], ['a', 'àáâãäåāăą'], ['AE', 'Æ'], ['ae', 'æ'], ['C', 'ÇĆĈĊČ'], ['c', 'çćĉċč'],
    ['d', 'ð'], ['E', 'ÈÉÊËĒĔĖĘĚ'], ['e', 'èéêëēĕėęě'], ['g', 'ĝğġģ'], ['h', 'ĥħ'], ['I', 'ÌÍÎÏĨĪĬĮ'],
    ['i', 'ìíîïĩīĭį'], ['j', 'ĵ'], ['k', 'ķ'], ['l', 'ĺļľł'], ['N', 'ÑŃŅŇ'], ['n', 'ñńņň'],
    ['O', 'ÒÓÔÕÖØŌŎŐ'], ['o', 'òóôõöøōŏő'], ['OE', 'Œ'], ['oe', 'œ'], ['r', 'ŕŗř'], ['S', 'ŚŜŞŠ'],
    ['s', 'śŝşš'], ['ss', 'ß'], ['t', 'ţťŧ'], ['U', 'ÙÚÛÜŨŪŬŮŰŲ'], ['u', 'ùúûüũūŭůűų'], ['w', 'ŵ'],
    ['Y', 'ÝŸ'], ['y', 'ýÿ'], ['Z', 'ŹŻŽ'], ['z', 'źżž'],
];

// By UTF-16 unit: every replaced letter lies in Latin-1 and Latin Extended-A.
const FIRST = 0xc0;
const LAST = 0x17e;
const TABLE: (string | null)[] = new Array<string | null>(LAST + 1).fill(null);
for (const [to, from] of REPLACEMENTS) for (const c of from) TABLE[c.charCodeAt(0)] = to;

export function foldForSearch(text: string): string {
    let out = '';
    let from = 0;
    for (let i = 0; i < text.length; i++) {
        const c = text.charCodeAt(i);
        if (c < FIRST || c > LAST) continue;
        const to = TABLE[c];
        if (to === null || to === undefined) continue;
        out += text.slice(from, i) + to;
        from = i + 1;
    }
    return (from === 0 ? text : out + text.slice(from)).toLowerCase();
}
