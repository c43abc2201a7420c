import './styles.css';
import './nav/wire';
import './highlights/index';
import { startPage } from './shell';

void startPage();
