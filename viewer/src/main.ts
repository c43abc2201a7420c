import './styles.css';
import { startPage } from './shell';

void startPage();
