import './styles.css';
import './nav/wire';
import './tts/panel';
import { startPage } from './shell';

void startPage();
