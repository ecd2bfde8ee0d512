// The back office against a real store server: what a person's role opens, a new item the till
// sells at once, a price queued for tomorrow, an item file checked before it is kept, and a
// stocktake whose adjustments the stock positions then show.

import { beforeAll, describe, expect, it } from 'vitest';
import { addDays, formatDay, storeDay } from '../../src/ui/dates';
import { useBed } from './support/bed';
import { openBackOffice, search } from './support/backoffice';
import { billNumber, demoSeller, openSale, payCash, scan, sellerConfig } from './support/sale';
import { provisionDemo, storeJson, type ProvisionedShop } from './support/store';

describe('the back office', () => {
    const bed = useBed();
    let shop: ProvisionedShop;
    beforeAll(async () => {
        shop = await provisionDemo(bed.store);
    });

    it.each([
        { login: 'owner', opens: true },
        { login: 'manager', opens: true },
        { login: 'priya', opens: false }, // a supervisor: reports, but not items, prices or cost
        { login: 'kevin', opens: false }, // a cashier
    ])('is on the menu of $login: $opens', async ({ login, opens }) => {
        const { page } = await openBackOffice(bed, shop, login);
        const menu = page.getByRole('navigation', { name: 'Menu' });
        await expect.poll(() => menu.count()).toBe(1);
        await expect.poll(() => menu.getByRole('button', { name: 'Back office' }).count()).toBe(opens ? 1 : 0);
        if (!opens) return;
        await menu.getByRole('button', { name: 'Back office' }).click();
        const pages = page.getByRole('navigation', { name: 'Back office' });
        const names = ['Items', 'Categories', 'Tax classes', 'Promotions', 'Import items', 'Stock', 'Stocktake', 'Reorder', 'Shrinkage'];
        for (const name of names) expect(await pages.getByRole('button', { name, exact: true }).count()).toBe(1);
    });

    it('creates an item with a barcode and a price that the till sells at once', async () => {
        // A cashier's till beside the back office, on its home with the feed from before the item.
        const seller = await demoSeller(bed.store);
        const counter = (await bed.open(sellerConfig(seller))).page;
        const catalogue = counter.getByLabel('Catalogue');
        await expect.poll(() => catalogue.textContent()).toMatch(/^\d+ items, fetched /);
        const before = (await catalogue.textContent())!;
        const bo = await openBackOffice(bed, shop, 'manager', 'Items');
        const { page } = bo;
        await page.getByRole('button', { name: 'New item' }).click();
        await page.getByLabel('SKU').fill('BO-TEA1');
        await page.getByLabel('Name').fill('Green tea 100 g');
        // Cola's barcode first: the store refuses it, on the field, and keeps nothing.
        await page.getByLabel('Barcodes').fill('5901234500048');
        await page.getByLabel('Short code').fill('555');
        await page.getByLabel('Tax class').selectOption('VATSTD');
        await page.getByLabel('Unit').selectOption('each');
        await page.getByLabel('Price', { exact: true }).fill('49.50');
        await page.getByRole('button', { name: 'Save item' }).click();
        const refusal = 'barcode 5901234500048 is already assigned to another item';
        await expect.poll(() => page.getByText(refusal).count()).toBe(1);
        await expect.poll(() => page.getByLabel('Barcodes').getAttribute('aria-invalid')).toBe('true');
        expect(await bo.get('/v1/stores/QBN/items?q=BO-TEA1')).toEqual([]);

        await page.getByLabel('Barcodes').fill('5901234599991');
        await page.getByRole('button', { name: 'Save item' }).click();
        await expect.poll(() => page.getByRole('heading', { name: 'Item BO-TEA1' }).count()).toBe(1);
        // Saving took a fresh feed for the till: the barcode and the short code sell the item.
        await expect.poll(() => bo.tillSells('5901234599991')).toEqual({ sku: 'BO-TEA1', unit_price_minor: '4950' });
        expect(await bo.tillSells('555')).toEqual({ sku: 'BO-TEA1', unit_price_minor: '4950' });
        const feed = await bo.get('/v1/stores/QBN/catalogue');
        expect(feed.items.find((i: any) => i.sku === 'BO-TEA1')).toMatchObject({ barcodes: ['5901234599991'], plu: '555', unit_price_minor: 4950 });
        expect(bo.pageErrors()).toEqual([]);

        // The cashier's till refreshes its feed and rings the item up by its barcode and its short
        // code; the store records the bill at the new item's price.
        await counter.getByRole('button', { name: 'Refresh catalogue' }).click();
        const items = (text: string | null) => Number(/^(\d+) items/.exec(text ?? '')?.[1]);
        await expect.poll(async () => items(await catalogue.textContent())).toBe(items(before) + 1);
        await openSale(counter);
        await scan(counter, '5901234599991');
        await scan(counter, '555');
        await expect.poll(() => counter.getByLabel('Total').textContent()).toBe('99.00');
        await expect.poll(() => counter.getByRole('table', { name: 'Lines' }).locator('tbody tr').first().innerText()).toMatch(/^Green tea 100 g\s/);
        await payCash(counter, '100.00');
        const number = await billNumber(counter);
        const bill = await storeJson(bed.store, 'GET', `/v1/bills/${encodeURIComponent(number)}`, undefined, seller.token);
        expect(bill.payable_minor).toBe(9900);
        expect(bill.lines.map((l: any) => [l.description, l.unit_price_minor])).toEqual(bill.lines.map(() => ['Green tea 100 g', 4950]));
    });

    it('shows a price queued for tomorrow as queued, and today the till sells at the old one', async () => {
        const bo = await openBackOffice(bed, shop, 'manager', 'Items');
        const { page } = bo;
        await search(page, 'Search items', 'LAIT1L', 'Items');
        await page.getByRole('row', { name: /Semi-skimmed milk/ }).click();
        await expect.poll(() => page.getByRole('heading', { name: 'Item LAIT1L' }).count()).toBe(1);
        const tomorrow = addDays(storeDay(), 1);
        await page.getByRole('form', { name: 'Price change' }).getByLabel('Price', { exact: true }).fill('41.00');
        await page.getByLabel('Price starts on').fill(tomorrow);
        await page.getByRole('button', { name: 'Change price' }).click();

        const history = page.getByRole('table', { name: 'Price history' });
        await expect.poll(() => history.getByRole('row', { name: /41\.00.*queued/ }).count()).toBe(1);
        await expect.poll(() => history.getByRole('row', { name: /38\.00.*in force/ }).count()).toBe(1);
        // The queued row starts at the first moment of tomorrow on the store's clock.
        await expect.poll(() => history.getByRole('row', { name: /41\.00/ }).textContent()).toContain(`${formatDay(tomorrow)}, 00:00`);

        await bo.goTo('Items');
        await search(page, 'Search items', 'LAIT1L', 'Items');
        await expect.poll(() => page.getByRole('row', { name: /Semi-skimmed milk/ }).textContent()).toContain(`41.00 from ${formatDay(tomorrow)}`);
        await expect.poll(() => page.getByRole('row', { name: /Semi-skimmed milk/ }).textContent()).toContain('38.00');

        const feed = await bo.get('/v1/stores/QBN/catalogue');
        expect(feed.items.find((i: any) => i.sku === 'LAIT1L').unit_price_minor).toBe(3800);
        // A fresh feed from the home screen: today the till still sells at the old price.
        await page.getByRole('navigation', { name: 'Back office' }).getByRole('button', { name: 'Home' }).click();
        const fetched = await bo.tillFetchedAt();
        await page.getByRole('button', { name: 'Refresh catalogue' }).click();
        await expect.poll(async () => (await bo.tillFetchedAt())! > fetched!).toBe(true);
        expect(await bo.tillSells('5901234500024')).toEqual({ sku: 'LAIT1L', unit_price_minor: '3800' });
        expect(bo.pageErrors()).toEqual([]);
        // A cashier's till started after the change rings the milk up at today's price.
        const counter = (await bed.open(sellerConfig(await demoSeller(bed.store)))).page;
        await openSale(counter);
        await scan(counter, '5901234500024');
        await expect.poll(() => counter.getByLabel('Total').textContent()).toBe('38.00');
    });

    it('retires an item only once asked, and the till no longer sells it; brought back, it does', async () => {
        const bo = await openBackOffice(bed, shop, 'manager', 'Items');
        const { page } = bo;
        const soap = '5901234500079';
        await search(page, 'Search items', 'SAVMRS', 'Items');
        await page.getByRole('row', { name: /Marseille soap/ }).click();
        await expect.poll(() => page.getByRole('heading', { name: 'Item SAVMRS' }).count()).toBe(1);
        await page.getByRole('button', { name: 'Retire item' }).click();
        const dialog = page.getByRole('dialog', { name: 'Retire item' });
        await dialog.getByRole('button', { name: 'Cancel' }).click();
        expect((await bo.get('/v1/stores/QBN/items?q=SAVMRS'))[0]).toMatchObject({ sku: 'SAVMRS', active: true });

        await page.getByRole('button', { name: 'Retire item' }).click();
        await dialog.getByRole('button', { name: 'Retire item' }).click();
        await expect.poll(() => page.getByRole('button', { name: 'Bring item back' }).count()).toBe(1);
        await expect.poll(() => bo.tillSells(soap)).toBe(`nothing in the catalogue has the code ${soap}`);
        const feed = await bo.get('/v1/stores/QBN/catalogue');
        expect(feed.items.some((i: any) => i.sku === 'SAVMRS')).toBe(false);
        // The list leaves it out unless retired items are asked for.
        await bo.goTo('Items');
        await page.getByLabel('Search items').fill('SAVMRS');
        await expect.poll(() => page.getByRole('row', { name: /Marseille soap/ }).count()).toBe(0);
        await page.getByLabel('Show retired items').check();
        await expect.poll(() => page.getByRole('row', { name: /Marseille soap/ }).textContent()).toContain('Retired');

        await page.getByRole('row', { name: /Marseille soap/ }).click();
        await page.getByRole('button', { name: 'Bring item back' }).click();
        await expect.poll(() => page.getByRole('button', { name: 'Retire item' }).count()).toBe(1);
        await expect.poll(() => bo.tillSells(soap)).toEqual({ sku: 'SAVMRS', unit_price_minor: '4500' });
        expect(bo.pageErrors()).toEqual([]);
    });

    it('checks an item file first, keeping nothing and showing the refused row, then imports the rest', async () => {
        const bo = await openBackOffice(bed, shop, 'manager', 'Import items');
        const { page } = bo;
        // The limits are said before a file is chosen.
        await expect.poll(() => page.getByText('One import carries at most 5,000 rows.').count()).toBe(1);
        const csv = [
            'sku,name,tax_class,uom,price,barcodes,reorder_level',
            'BO-IMP1,Imported one,VATSTD,each,10.00,5901234588881,',
            'BO-IMP2,Imported two,NOPE,each,12.00,,',
            'BO-IMP3,Imported three,VATZERO,kilogram,99.90,,2',
        ].join('\n');
        await page.getByLabel('Item file').setInputFiles({ name: 'items.csv', mimeType: 'text/csv', buffer: Buffer.from(csv) });
        await expect.poll(() => page.getByText('items.csv: 3 item lines').count()).toBe(1);
        await expect.poll(() => page.getByRole('button', { name: 'Import now' }).isDisabled()).toBe(true);

        await page.getByRole('button', { name: 'Check the file' }).click();
        const report = page.getByRole('table', { name: 'Import report' });
        await expect.poll(() => report.getByRole('row', { name: /BO-IMP2/ }).textContent()).toBe("3BO-IMP2refusedtax class 'NOPE' not found");
        await expect.poll(() => report.getByRole('row', { name: /BO-IMP1/ }).textContent()).toBe('2BO-IMP1creatednew item at 10.00');
        await expect.poll(() => page.getByRole('heading', { name: /nothing is kept yet/ }).count()).toBe(1);
        expect(await bo.get('/v1/stores/QBN/items?q=BO-IMP')).toEqual([]);

        await page.getByRole('button', { name: 'Import now' }).click();
        const dialog = page.getByRole('dialog', { name: 'Import items' });
        await expect.poll(() => dialog.textContent()).toContain('Import the 2 rows the store accepted? The refused row is left out.');
        await dialog.getByRole('button', { name: 'Import now' }).click();
        await expect.poll(() => page.getByRole('heading', { name: 'Imported', exact: true }).count()).toBe(1);
        // The rows keep their lines in the file: the third line came after the one left out.
        await expect.poll(() => report.getByRole('row', { name: /BO-IMP3/ }).textContent()).toBe('4BO-IMP3creatednew item at 99.90');
        const kept = await bo.get('/v1/stores/QBN/items?q=BO-IMP');
        expect(kept.map((i: any) => [i.sku, i.unit_price_minor, i.reorder_level_milli, i.barcodes])).toEqual([
            ['BO-IMP1', 1000, null, ['5901234588881']],
            ['BO-IMP3', 9990, 2000, []],
        ]);
        expect(bo.pageErrors()).toEqual([]);
    });

    it('posts a stocktake of three items whose adjustments the positions then show', async () => {
        const bo = await openBackOffice(bed, shop, 'manager', 'Stocktake');
        const { page } = bo;
        await bo.post('/v1/stock/movements', {
            store_code: 'QBN',
            movements: [
                { sku: 'SUG1KG', kind: 'goods_receipt', qty_milli: 10000, uom: 'each', unit_cost_minor: 3000 },
                { sku: 'EGG12', kind: 'goods_receipt', qty_milli: 5000, uom: 'each', unit_cost_minor: 8000 },
            ],
        });
        const line = (sku: string) => page.getByRole('group', { name: new RegExp(`^${sku} `) });
        // Sugar by its barcode, twice: two counted; then typed over.
        await scan(page, '5901234500130');
        await scan(page, '5901234500130');
        await expect.poll(() => line('SUG1KG').getByLabel('Counted quantity').inputValue()).toBe('2');
        await line('SUG1KG').getByLabel('Counted quantity').fill('8');
        await scan(page, 'EGG12'); // by its SKU
        await expect.poll(() => line('EGG12').count()).toBe(1);
        await line('EGG12').getByLabel('Counted quantity').fill('5');
        await scan(page, '104'); // tea by its short code
        await expect.poll(() => line('TEA250').count()).toBe(1);
        await line('TEA250').getByLabel('Counted quantity').fill('3');
        await scan(page, '0000000000000');
        await expect.poll(() => page.getByText('nothing in the catalogue has the code 0000000000000').count()).toBe(1);

        await page.getByRole('button', { name: 'Review count' }).click();
        const review = page.getByRole('table', { name: 'Count review' });
        await expect.poll(() => review.getByRole('row', { name: /SUG1KG/ }).textContent()).toContain('10 each8 each-2');
        await expect.poll(() => review.getByRole('row', { name: /EGG12/ }).textContent()).toContain('5 each5 eachnone');
        await expect.poll(() => review.getByRole('row', { name: /TEA250/ }).textContent()).toContain('0 each3 each+3');
        await page.getByLabel('Reference').fill('ST-TEST-1');
        await page.getByRole('button', { name: 'Post stocktake' }).click();

        await expect.poll(() => page.getByRole('heading', { name: 'Stocktake ST-TEST-1 posted' }).count()).toBe(1);
        const made = page.getByRole('table', { name: 'Stocktake adjustments' });
        await expect.poll(() => made.getByRole('row', { name: /SUG1KG/ }).textContent()).toContain('-2');
        await expect.poll(() => made.getByRole('row', { name: /TEA250/ }).textContent()).toContain('+3');

        await bo.goTo('Stock');
        const positions = page.getByRole('table', { name: 'Stock positions' });
        for (const [name, shown] of [['White sugar', '8 each'], ['Eggs', '5 each'], ['Tea bags', '3 each']]) {
            await expect.poll(() => positions.getByRole('row', { name: new RegExp(name!) }).textContent()).toContain(shown);
        }
        const stock = await bo.get('/v1/stores/QBN/stock');
        const onHand = Object.fromEntries(stock.map((p: any) => [p.sku, p.on_hand_milli]));
        expect([onHand.SUG1KG, onHand.EGG12, onHand.TEA250]).toEqual([8000, 5000, 3000]);
        // The adjustments carry the stocktake's reference and its reason.
        const sugar = await bo.get('/v1/stores/QBN/stock/SUG1KG/movements');
        expect(sugar.movements[0]).toMatchObject({ kind: 'stocktake_adjustment', qty_milli: 2000, delta_milli: -2000, reference: 'ST-TEST-1', reason: 'Stocktake ST-TEST-1' });
        expect(bo.pageErrors()).toEqual([]);
    });

    it('keeps categories and promotions: a rule on a new category runs today, a multibuy by weight is refused on its field, retiring asks first', async () => {
        const bo = await openBackOffice(bed, shop, 'manager', 'Categories');
        const { page } = bo;
        await page.getByRole('button', { name: 'New category' }).click();
        await page.getByLabel('Code').fill(' teas ');
        await page.getByLabel('Name').fill('Teas and infusions');
        await page.getByRole('button', { name: 'Save category' }).click();
        const categories = page.getByRole('table', { name: 'Categories' });
        await expect.poll(() => categories.getByRole('row', { name: /TEAS/ }).count()).toBe(1);
        // The same code again is the store's refusal, on the code.
        await page.getByRole('button', { name: 'New category' }).click();
        await page.getByLabel('Code').fill('Teas');
        await page.getByLabel('Name').fill('Again');
        await page.getByRole('button', { name: 'Save category' }).click();
        await expect.poll(() => page.getByText('a category coded TEAS already exists').count()).toBe(1);
        await expect.poll(() => page.getByLabel('Code').getAttribute('aria-invalid')).toBe('true');

        await bo.goTo('Promotions');
        await page.getByRole('button', { name: 'New promotion' }).click();
        await page.getByLabel('Code').fill('TEA10');
        await page.getByLabel('Name').fill('Ten off teas');
        await page.getByLabel('Percent off').fill('10');
        await page.getByLabel('On', { exact: true }).selectOption('category');
        await page.getByLabel('Category').selectOption('TEAS');
        await page.getByRole('button', { name: 'Save promotion' }).click();
        const rules = page.getByRole('table', { name: 'Promotions' });
        await expect.poll(() => rules.getByRole('row', { name: /TEA10/ }).textContent()).toBe('TEA10Ten off teas10% offTEAS — Teas and infusionsalwaysrunning today');

        await page.getByRole('button', { name: 'New promotion' }).click();
        await page.getByLabel('Code').fill('TOM3');
        await page.getByLabel('Name').fill('Three for two');
        await page.getByLabel('Kind').selectOption('multibuy');
        await page.getByLabel('Buy', { exact: true }).fill('3');
        await page.getByLabel('Pay for').fill('2');
        await page.getByLabel('On', { exact: true }).selectOption('item');
        await page.getByLabel('Item SKU').fill('tomfrs');
        await page.getByRole('button', { name: 'Save promotion' }).click();
        await expect.poll(() => page.getByText('a multibuy needs an item sold by the piece, not by weight').count()).toBe(1);
        await expect.poll(() => page.getByLabel('Item SKU').getAttribute('aria-invalid')).toBe('true');
        await page.getByRole('button', { name: 'Close' }).click();

        // Retiring asks first; cancelled, the rule still runs.
        await rules.getByRole('row', { name: /TEA10/ }).click();
        await page.getByRole('button', { name: 'Retire promotion' }).click();
        await page.getByRole('dialog', { name: 'Retire promotion' }).getByRole('button', { name: 'Cancel' }).click();
        expect((await bo.get('/v1/stores/QBN/promotions'))[0]).toMatchObject({ code: 'TEA10', active: true });
        await page.getByRole('button', { name: 'Retire promotion' }).click();
        await page.getByRole('dialog', { name: 'Retire promotion' }).getByRole('button', { name: 'Retire promotion' }).click();
        await expect.poll(() => rules.getByRole('row', { name: /TEA10/ }).count()).toBe(0);
        await page.getByLabel('Show retired promotions').check();
        await expect.poll(() => rules.getByRole('row', { name: /TEA10/ }).textContent()).toContain('retired');
        expect(bo.pageErrors()).toEqual([]);
    });

    it('records a batch of movements, and shows them in the item history, reorder and shrinkage', async () => {
        const bo = await openBackOffice(bed, shop, 'manager', 'Stock movements');
        const { page } = bo;
        const lines = page.getByRole('group', { name: /^CAF250 / });
        await scan(page, 'CAF250');
        await scan(page, 'CAF250');
        await expect.poll(() => lines.count()).toBe(2);
        await lines.nth(0).getByLabel('Quantity').fill('12');
        await lines.nth(1).getByLabel('Movement').selectOption('theft');
        await lines.nth(1).getByLabel('Quantity').fill('2');
        await page.getByRole('button', { name: 'Record movements' }).click();
        // The ledger's needs are the form's own checks: a cost for goods in, a reason for a loss.
        await expect.poll(() => lines.nth(0).getByText('enter the unit cost').count()).toBe(1);
        await expect.poll(() => lines.nth(1).getByText('give the reason').count()).toBe(1);
        expect(await bo.get('/v1/stores/QBN/stock/CAF250/movements')).toMatchObject({ movements: [] });
        await lines.nth(0).getByLabel('Unit cost').fill('120.00');
        await lines.nth(1).getByLabel('Reason').fill('shelf emptied');
        await page.getByLabel('Reference').fill('DN-42');
        await page.getByRole('button', { name: 'Record movements' }).click();
        await expect.poll(() => page.getByText('2 movements recorded').count()).toBe(1);

        await bo.goTo('Stock');
        await search(page, 'Search stock', 'arabica', 'Stock positions');
        await page.getByRole('table', { name: 'Stock positions' }).getByRole('row', { name: /CAF250/ }).click();
        await expect.poll(() => page.getByLabel('On hand').textContent()).toBe('10 each');
        const history = page.getByRole('table', { name: 'Movements' });
        await expect.poll(() => history.getByRole('row', { name: /Theft/ }).textContent()).toContain('-210 eachDN-42shelf emptied');
        await expect.poll(() => history.getByRole('row', { name: /Goods in/ }).textContent()).toContain('+1212 eachDN-42');

        // A reorder level above what is on hand puts the item on the reorder list.
        await bo.goTo('Items');
        await search(page, 'Search items', 'CAF250', 'Items');
        await page.getByRole('row', { name: /Arabica/ }).click();
        await page.getByLabel('Reorder level').fill('15');
        await page.getByRole('button', { name: 'Save item' }).click();
        await expect.poll(() => page.getByText('CAF250 saved').count()).toBe(1);
        await bo.goTo('Reorder');
        await expect.poll(() => page.getByRole('table', { name: 'Reorder suggestions' }).getByRole('row', { name: /CAF250/ }).textContent()).toBe(
            'CAF250Arabica ground coffee 250 g10 each15 each20 each',
        );
        await bo.goTo('Shrinkage');
        await expect.poll(() => page.getByRole('table', { name: 'Shrinkage by kind' }).getByRole('row', { name: /Theft/ }).textContent()).toBe('Theft12');
        expect(bo.pageErrors()).toEqual([]);
    });
});
