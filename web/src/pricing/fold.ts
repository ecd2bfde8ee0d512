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

const TABLE = new Map<string, string>();
for (const [to, from] of REPLACEMENTS) for (const c of from) TABLE.set(c, to);

// Only the letters of the table are replaced; anything else goes straight to lower case.
const REPLACED = new RegExp(`[${[...TABLE.keys()].join('')}]`, 'g');
const replace = (c: string) => TABLE.get(c)!;

export function foldForSearch(text: string): string {
    return text.replace(REPLACED, replace).toLowerCase();
}
