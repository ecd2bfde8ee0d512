import { render } from 'preact';

render(<p>Tarvenel</p>, document.getElementById('app')!);
