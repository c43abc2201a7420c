import './styles.css';
import './nav/index';
import './highlights/index';
import './tts/panel';
import { startPage } from './shell';

void startPage();
