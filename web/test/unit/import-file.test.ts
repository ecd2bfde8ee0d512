// Item files read in the page: the CSV as spreadsheets write it, each row with the file line it
// came from, what the page cannot read said by line before anything is sent.

import { describe, expect, it } from 'vitest';
import { importBodyBytes, parseCsv, readItemFile } from '../../src/screens/catalogue/import_file';

describe('reading CSV', () => {
    it.each([
        { name: 'commas and a last line without its end', text: 'a,b\n1,2', out: [[1, ['a', 'b']], [2, ['1', '2']]] },
        { name: 'CRLF, a byte order mark and blank lines', text: '\ufeffa,b\r\n\r\n1,2\r\n\r\n', out: [[1, ['a', 'b']], [3, ['1', '2']]] },
        { name: 'semicolons, as a spreadsheet in French writes', text: 'a;b\n"x;y";2', out: [[1, ['a', 'b']], [2, ['x;y', '2']]] },
        { name: 'tabs', text: 'a\tb\n1\t2', out: [[1, ['a', 'b']], [2, ['1', '2']]] },
        {
            name: 'quotes doubled inside quotes, and a cell over two lines keeps the line it began on',
            text: 'a,b\n"say ""hi""","one\ntwo"\n3,4',
            out: [[1, ['a', 'b']], [2, ['say "hi"', 'one\ntwo']], [4, ['3', '4']]],
        },
        { name: 'an empty quoted cell is a record', text: 'a\n""\n', out: [[1, ['a']], [2, ['']]] },
        { name: 'old Mac line ends', text: 'a,b\r1,2\r', out: [[1, ['a', 'b']], [2, ['1', '2']]] },
    ])('$name', ({ text, out }) => {
        expect(parseCsv(text).map((r) => [r.line, r.cells])).toEqual(out);
    });
});

const HEAD = 'sku,name,tax_class,uom,price,barcodes,category,ceiling_kind,ceiling,age_restricted,reorder_level,reorder_qty';

describe('an item file', () => {
    it('turns each line into the body the store takes, with its line', () => {
        const file = readItemFile(
            [HEAD, 'COK15L, Cola 1.5 L ,VATPET,each,65.00,5901234500048|101,drinks,gazetted,70,no,12,24', '', 'TOMFRS,Tomatoes,VATZERO,kilogram,90,,,,,YES,1.5,'].join('\n'),
            'MUR',
        );
        expect(file.problems).toEqual([]);
        expect(file.lines).toEqual([2, 4]);
        expect(file.rows[0]).toEqual({
            sku: 'COK15L', name: 'Cola 1.5 L', tax_class: 'VATPET', uom: 'each', barcodes: ['5901234500048', '101'],
            unit_price_minor: 6500n, ceiling_kind: 'gazetted', ceiling_minor: 7000n, age_restricted: false,
            category_code: 'drinks', reorder_level_milli: 12000n, reorder_qty_milli: 24000n,
        });
        expect(file.rows[1]).toMatchObject({ unit_price_minor: 9000n, barcodes: [], ceiling_kind: null, ceiling_minor: null, age_restricted: true, category_code: null, reorder_level_milli: 1500n, reorder_qty_milli: null });
    });

    it('reads the columns by their names in any order, and says which it does not read', () => {
        const file = readItemFile('Price;UOM;Name;SKU;Tax Class;Colour\n1,5;each;Pen;P1;VATSTD;blue', 'MUR');
        // "1,5" is not a price this page reads: commas group thousands, they are no decimal mark.
        expect(file.problems).toEqual([{ line: 2, text: 'price: 1,5 is not a number' }]);
        expect(file.ignored).toEqual(['Colour']);
        expect(file.rows[0]).toMatchObject({ sku: 'P1', name: 'Pen', tax_class: 'VATSTD', uom: 'each' });
    });

    it.each([
        { name: 'an empty file', text: '', problems: [{ line: 1, text: 'the file is empty' }] },
        { name: 'a first line without the needed columns', text: 'sku,name\nA,B', problems: [{ line: 1, text: 'the first line names no column tax_class, uom, price' }] },
        { name: 'no item lines', text: `${HEAD}\n\n`, problems: [{ line: 1, text: 'the file has no item lines below its first line' }] },
        {
            name: 'unreadable cells, said together on their line',
            text: `${HEAD}\nA,B,VATSTD,each,,,,,12.345,maybe,-,`,
            problems: [{ line: 2, text: 'price: enter the selling price; ceiling: 12.345 has more than 2 decimals; age_restricted: maybe is neither yes nor no; reorder_level: - is not a number' }],
        },
    ])('$name', ({ text, problems }) => {
        expect(readItemFile(text, 'MUR').problems).toEqual(problems);
    });

    it('counts the bytes the store receives, amounts written exactly', () => {
        const rows = readItemFile(`${HEAD}\nÉ1,Café,VATSTD,each,92233720368547758.07,,,,,,,`, 'MUR').rows;
        const bytes = importBodyBytes(rows, true);
        const text = new TextDecoder().decode(new TextEncoder().encode(JSON.stringify({ rows: [{ ...rows[0], unit_price_minor: 0 }], dry_run: true })));
        expect(rows[0]!.unit_price_minor).toBe(9223372036854775807n);
        // The exact amount is written as its digits; É and é take two bytes each.
        expect(bytes).toBe(new TextEncoder().encode(text).length - 1 + '9223372036854775807'.length);
    });
});
