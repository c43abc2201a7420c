import './styles.css';
import './nav/wire';
import { startPage } from './shell';

void startPage();
