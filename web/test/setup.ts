import 'fake-indexeddb/auto';
import { MotionGlobalConfig } from 'framer-motion';

// happy-dom tears down before framer-motion's frame loop stops; animations are not under test.
MotionGlobalConfig.skipAnimations = true;
