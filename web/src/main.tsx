import './styles/fonts.css';
import './styles/app.css';
import { render } from 'preact';
import { App } from './app';
import { installKeys } from './ui/keys';

installKeys();
render(<App />, document.getElementById('app')!);
