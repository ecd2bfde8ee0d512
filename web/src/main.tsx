import './styles/fonts.css';
import './ui/kit.css';
import './styles/app.css';
import { render } from 'preact';
import { App } from './app';
import { checkStale } from './catalogue/catalogue';
import { installKeys } from './keys';
import { startOutbox } from './outbox';
import { installPrinterReport } from './sale/printing';

installKeys();
startOutbox();
installPrinterReport();
// A till left open for days must still say when its catalogue grows old.
setInterval(() => checkStale(), 10 * 60 * 1000);
render(<App />, document.getElementById('app')!);
