import './styles.css';
import './nav/wire';
import './highlights/index';
import './tts/panel';
import { startPage } from './shell';

void startPage();
