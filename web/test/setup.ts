import 'fake-indexeddb/auto';
import { MotionGlobalConfig } from 'framer-motion';

// happy-dom tears down before framer-motion's frame loop stops; animations are not under test.
MotionGlobalConfig.skipAnimations = true;

// Screens wait on several fake native answers; give them room when the whole suite runs in parallel.
import { configure } from '@testing-library/react';
configure({ asyncUtilTimeout: 5000 });
